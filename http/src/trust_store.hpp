#pragma once

#include <gnutls/gnutls.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vessa_http/error.hpp"

namespace vessa_http::detail {

// One place trusted CA certificates (PEM) are read from.
struct TrustSource {
  enum class Kind { File, Dir };
  Kind kind = Kind::File;
  std::string path;
  const char* origin = "";  // "SSL_CERT_FILE", "SSL_CERT_DIR", or "" for the system's store

  bool operator==(const TrustSource&) const = default;
};

// The CA bundle files, then the certificate directories, that mainstream
// Linux distributions ship, most common first.
std::span<const TrustSource> well_known_trust_sources();

// SSL_CERT_FILE and SSL_CERT_DIR (each ignored when empty) replace the
// system's store when either is set; otherwise the first of `known` that
// exists is the store. Fails when none exists, saying what was tried.
std::expected<std::vector<TrustSource>, HttpError> choose_trust_sources(const char* cert_file, const char* cert_dir,
                                                                        std::span<const TrustSource> known);

// A bundle of every CA in the major distributions is well under 1 MiB.
inline constexpr std::size_t kMaxTrustFileBytes = 16u << 20;
inline constexpr std::size_t kMaxTrustDirBytes = 64u << 20;

// Adds the certificates of `source` to `cred`. A source that is unreadable,
// not a regular file (a directory for Kind::Dir), too large or holds no
// certificate fails with an error that names it and says why.
std::expected<void, HttpError> add_trust_source(gnutls_certificate_credentials_t cred, const TrustSource& source);

}  // namespace vessa_http::detail
