#pragma once

#include <gnutls/gnutls.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "trust_store.hpp"
#include "vessa_http/error.hpp"

namespace vessa_http::detail {

// The trust anchors for server certificates: the operating system's store,
// or what SSL_CERT_FILE / SSL_CERT_DIR name when set (they replace it).
// Parsed once per trust setting and shared by every client using it; freed
// once no client uses it and it is not among the few most recently loaded.
class TlsCredentials {
 public:
  // The store for these settings (empty: not set, see HttpClientOptions);
  // parsed again when the content of its files changed since.
  static std::expected<std::shared_ptr<TlsCredentials>, HttpError> load(const std::string& cert_file,
                                                                        const std::string& cert_dir);
  // Always parses `sources` afresh.
  static std::expected<std::shared_ptr<TlsCredentials>, HttpError> parse(const std::vector<TrustSource>& sources);
  // How many times a trust store was parsed in this process.
  static std::uint64_t parse_count();
  // Stores kept parsed for a client to come although none uses them now: a
  // process going back and forth between a few trust settings (the
  // system's, a test CA, a tenant's bundle) does not parse them each time.
  static constexpr std::size_t kKeptUnused = 4;

  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_t get() const { return cred_; }

  // SHA-256 (hex) of the texts the store was parsed from: it names what the
  // store trusts, whatever path that came from.
  const std::string& digest() const { return digest_; }

  // What a server certificate for `host` is checked against: the name (or
  // the address of an IP literal) and fitness for TLS server authentication.
  // GnuTLS keeps the pointer for the session's life, so the entries stay
  // until these credentials go.
  gnutls_typed_vdata_st* server_checks(const std::string& host);

 private:
  TlsCredentials() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
  std::string digest_;
  // Guarded by the process-wide lock of the store cache.
  std::map<std::string, std::array<gnutls_typed_vdata_st, 2>> checks_;
};

// Human-readable reasons for a failed certificate verification.
std::string describe_verify_status(unsigned status);

}  // namespace vessa_http::detail
