#include "tls_credentials.hpp"

#include <cstdlib>

namespace vessa_http::detail {

std::expected<std::shared_ptr<TlsCredentials>, HttpError> TlsCredentials::load() {
  std::shared_ptr<TlsCredentials> c(new TlsCredentials());
  if (int rv = gnutls_certificate_allocate_credentials(&c->cred_); rv < 0) {
    return std::unexpected(HttpError::other("cannot allocate TLS credentials", {gnutls_strerror(rv)}));
  }
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  bool custom = (file != nullptr && *file != '\0') || (dir != nullptr && *dir != '\0');
  if (file != nullptr && *file != '\0') {
    int rv = gnutls_certificate_set_x509_trust_file(c->cred_, file, GNUTLS_X509_FMT_PEM);
    if (rv < 0) {
      return std::unexpected(HttpError::other(std::string("cannot load trusted certificates from SSL_CERT_FILE ") + file,
                                              {gnutls_strerror(rv)}));
    }
  }
  if (dir != nullptr && *dir != '\0') {
    int rv = gnutls_certificate_set_x509_trust_dir(c->cred_, dir, GNUTLS_X509_FMT_PEM);
    if (rv < 0) {
      return std::unexpected(HttpError::other(std::string("cannot load trusted certificates from SSL_CERT_DIR ") + dir,
                                              {gnutls_strerror(rv)}));
    }
  }
  if (!custom) {
    int rv = gnutls_certificate_set_x509_system_trust(c->cred_);
    if (rv < 0) {
      return std::unexpected(HttpError::other("cannot load the system's trusted certificates", {gnutls_strerror(rv)}));
    }
  }
  return c;
}

TlsCredentials::~TlsCredentials() {
  if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
}

std::string describe_verify_status(unsigned status) {
  gnutls_datum_t out{};
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) < 0) {
    return "verification status " + std::to_string(status);
  }
  std::string text(reinterpret_cast<const char*>(out.data), out.size);
  gnutls_free(out.data);
  return text;
}

}  // namespace vessa_http::detail
