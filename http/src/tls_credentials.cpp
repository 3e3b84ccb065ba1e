#include "tls_credentials.hpp"

#include <gnutls/x509.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <tuple>

namespace vessa_http::detail {
namespace {

// Identifies the content a source had when it was parsed, as far as a stat
// tells: a replaced or rewritten file (or a directory whose entries changed)
// gets a new stamp.
using Stamp = std::vector<std::tuple<dev_t, ino_t, off_t, std::int64_t>>;

Stamp stamp_of(const std::vector<TrustSource>& sources) {
  Stamp stamp;
  for (const auto& s : sources) {
    struct stat st{};
    if (::stat(s.path.c_str(), &st) != 0) return {};
    stamp.emplace_back(st.st_dev, st.st_ino, st.st_size,
                       std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec);
  }
  return stamp;
}

struct CacheEntry {
  Stamp stamp;
  std::shared_ptr<TlsCredentials> credentials;
};

// Keyed by the sources themselves, so that a process switching between a few
// settings keeps one parsed store per setting.
std::mutex cache_mutex;
std::map<std::vector<std::pair<std::string, std::string>>, CacheEntry> cache;
std::atomic<std::uint64_t> parses{0};

std::vector<std::pair<std::string, std::string>> key_of(const std::vector<TrustSource>& sources) {
  std::vector<std::pair<std::string, std::string>> key;
  for (const auto& s : sources) key.emplace_back(s.origin, s.path);
  return key;
}

}  // namespace

std::expected<std::shared_ptr<TlsCredentials>, HttpError> TlsCredentials::parse(
    const std::vector<TrustSource>& sources) {
  parses.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<TlsCredentials> c(new TlsCredentials());
  if (int rv = gnutls_certificate_allocate_credentials(&c->cred_); rv < 0) {
    return std::unexpected(HttpError::other("cannot allocate TLS credentials", {gnutls_strerror(rv)}));
  }
  for (const auto& s : sources) {
    if (auto added = add_trust_source(c->cred_, s); !added) return std::unexpected(added.error());
  }
  return c;
}

std::expected<std::shared_ptr<TlsCredentials>, HttpError> TlsCredentials::load(const std::string& cert_file,
                                                                               const std::string& cert_dir) {
  auto sources = choose_trust_sources(cert_file.c_str(), cert_dir.c_str(),
                                      well_known_trust_sources());
  if (!sources) return std::unexpected(sources.error());
  auto key = key_of(*sources);
  auto stamp = stamp_of(*sources);
  {
    std::lock_guard lock(cache_mutex);
    auto it = cache.find(key);
    if (it != cache.end() && !stamp.empty() && it->second.stamp == stamp) return it->second.credentials;
  }
  // Parsed outside the lock: a slow store must not hold up clients of others.
  auto parsed = parse(*sources);
  if (!parsed) return parsed;
  if (!stamp.empty()) {
    std::lock_guard lock(cache_mutex);
    cache[std::move(key)] = CacheEntry{std::move(stamp), *parsed};
  }
  return parsed;
}

std::uint64_t TlsCredentials::parse_count() { return parses.load(std::memory_order_relaxed); }

TlsCredentials::~TlsCredentials() {
  if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
}

gnutls_typed_vdata_st* TlsCredentials::server_checks(const std::string& host) {
  std::lock_guard lock(checks_mutex_);
  auto [it, added] = checks_.try_emplace(host);
  if (added) {
    // Both point into constant or node-stable storage.
    static const char kServerAuth[] = GNUTLS_KP_TLS_WWW_SERVER;
    auto* name = reinterpret_cast<unsigned char*>(const_cast<char*>(it->first.c_str()));
    it->second[0] = {GNUTLS_DT_DNS_HOSTNAME, name, static_cast<unsigned>(it->first.size())};
    it->second[1] = {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(kServerAuth)),
                     static_cast<unsigned>(std::strlen(kServerAuth))};
  }
  return it->second.data();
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
