#pragma once

#include <gnutls/gnutls.h>

#include <expected>
#include <memory>
#include <string>

#include "vessa_http/error.hpp"

namespace vessa_http::detail {

// The trust anchors for server certificates: the operating system's store,
// or what SSL_CERT_FILE / SSL_CERT_DIR name when set (they replace it).
class TlsCredentials {
 public:
  static std::expected<std::shared_ptr<TlsCredentials>, HttpError> load();
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  TlsCredentials() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// Human-readable reasons for a failed certificate verification.
std::string describe_verify_status(unsigned status);

}  // namespace vessa_http::detail
