#include "trust_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "vessa/regular_file.hpp"

namespace vessa_http::detail {
namespace {

using Kind = TrustSource::Kind;

const TrustSource kWellKnown[] = {
    {Kind::File, "/etc/ssl/certs/ca-certificates.crt", ""},                 // Debian, Ubuntu, Alpine, Arch, Gentoo
    {Kind::File, "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""},  // Fedora, RHEL, CentOS, Amazon Linux
    {Kind::File, "/etc/pki/tls/certs/ca-bundle.crt", ""},                   // older Fedora, RHEL, CentOS, Amazon Linux
    {Kind::File, "/etc/ssl/ca-bundle.pem", ""},                             // openSUSE, SLES
    {Kind::File, "/etc/ca-certificates/extracted/tls-ca-bundle.pem", ""},   // Arch
    {Kind::File, "/etc/ssl/cert.pem", ""},                                  // Alpine, Arch
    {Kind::Dir, "/etc/ssl/certs", ""},                                      // Debian, Ubuntu, Alpine, Arch
    {Kind::Dir, "/etc/pki/tls/certs", ""},                                  // Fedora, RHEL
    {Kind::Dir, "/var/lib/ca-certificates/pem", ""},                        // openSUSE
};

bool exists_as(const TrustSource& s) {
  struct stat st{};
  if (::stat(s.path.c_str(), &st) != 0) return false;
  return s.kind == Kind::Dir ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode);
}

std::string describe(const TrustSource& s) {
  std::string what = s.kind == Kind::Dir ? "directory " : "file ";
  if (*s.origin != '\0') return what + s.origin + "=" + s.path;
  return "system trust " + what + s.path;
}

HttpError source_error(const TrustSource& s, std::string why) {
  return HttpError::other("cannot load trusted certificates from " + describe(s), {std::move(why)});
}

std::string read_failure(std::error_code ec) {
  switch (ec.value()) {
    case EINVAL: return "not a regular file";
    case EISDIR: return "a directory, not a file (SSL_CERT_DIR names a directory of certificates)";
    case EFBIG: return "larger than " + std::to_string(kMaxTrustFileBytes >> 20) + " MiB";
    default: return ec.message();
  }
}

// The number of certificates added; 0 when the text holds none.
int add_pem(gnutls_certificate_credentials_t cred, const std::string& pem) {
  if (pem.find("-----BEGIN") == std::string::npos) return 0;
  gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                      static_cast<unsigned>(pem.size())};
  return gnutls_certificate_set_x509_trust_mem(cred, &data, GNUTLS_X509_FMT_PEM);
}

std::expected<void, HttpError> add_file(gnutls_certificate_credentials_t cred, const TrustSource& s) {
  auto pem = vessa_base::read_regular_file(s.path, kMaxTrustFileBytes);
  if (!pem) return std::unexpected(source_error(s, read_failure(pem.error())));
  int n = add_pem(cred, *pem);
  if (n < 0) return std::unexpected(source_error(s, std::string("unreadable certificate: ") + gnutls_strerror(n)));
  if (n == 0) return std::unexpected(source_error(s, "holds no PEM certificate"));
  return {};
}

// Every readable regular file of the directory that holds certificates;
// others (READMEs, sub-directories, hash links seen twice) are passed over.
std::expected<void, HttpError> add_dir(gnutls_certificate_credentials_t cred, const TrustSource& s) {
  std::error_code ec;
  std::filesystem::directory_iterator it(s.path, ec);
  if (ec) return std::unexpected(source_error(s, ec.message()));
  std::set<std::pair<dev_t, ino_t>> seen;
  std::size_t bytes = 0;
  int added = 0;
  for (const auto& entry : it) {
    struct stat st{};
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!seen.emplace(st.st_dev, st.st_ino).second) continue;
    auto pem = vessa_base::read_regular_file(entry.path(), kMaxTrustFileBytes);
    if (!pem) continue;
    bytes += pem->size();
    if (bytes > kMaxTrustDirBytes) {
      return std::unexpected(
          source_error(s, "holds more than " + std::to_string(kMaxTrustDirBytes >> 20) + " MiB of files"));
    }
    if (int n = add_pem(cred, *pem); n > 0) added += n;
  }
  if (added == 0) return std::unexpected(source_error(s, "holds no file with a PEM certificate"));
  return {};
}

}  // namespace

std::span<const TrustSource> well_known_trust_sources() { return kWellKnown; }

std::expected<std::vector<TrustSource>, HttpError> choose_trust_sources(const char* cert_file, const char* cert_dir,
                                                                        std::span<const TrustSource> known) {
  std::vector<TrustSource> chosen;
  if (cert_file != nullptr && *cert_file != '\0') chosen.push_back({Kind::File, cert_file, "SSL_CERT_FILE"});
  if (cert_dir != nullptr && *cert_dir != '\0') chosen.push_back({Kind::Dir, cert_dir, "SSL_CERT_DIR"});
  if (!chosen.empty()) return chosen;
  std::string tried;
  for (const auto& s : known) {
    if (exists_as(s)) return std::vector<TrustSource>{s};
    tried += (tried.empty() ? "" : ", ") + s.path;
  }
  return std::unexpected(HttpError::other(
      "no trusted certificates found",
      {"SSL_CERT_FILE and SSL_CERT_DIR are not set and no system trust store exists (tried " + tried +
       "); set SSL_CERT_FILE to a PEM file of trusted CA certificates"}));
}

std::expected<void, HttpError> add_trust_source(gnutls_certificate_credentials_t cred, const TrustSource& source) {
  return source.kind == Kind::Dir ? add_dir(cred, source) : add_file(cred, source);
}

}  // namespace vessa_http::detail
