#include "tls_credentials.hpp"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "h3_ticket_cache.hpp"
#include "vessa/fork_safe.hpp"
#include "vessa/process_wide.hpp"

namespace vessa_http::detail {
namespace {

using Texts = std::vector<std::vector<std::string>>;  // per source

std::expected<Texts, HttpError> read_all(const std::vector<TrustSource>& sources) {
  Texts texts;
  for (const auto& s : sources) {
    auto read = read_trust_source(s);
    if (!read) return std::unexpected(read.error());
    texts.push_back(std::move(*read));
  }
  return texts;
}

std::string digest_of(const Texts& texts) {
  gnutls_hash_hd_t h = nullptr;
  if (gnutls_hash_init(&h, GNUTLS_DIG_SHA256) != 0) return {};
  // Lengths first, so that no two different sets of texts hash alike.
  auto add_count = [h](std::uint64_t n) { gnutls_hash(h, &n, sizeof n); };
  for (const auto& source : texts) {
    add_count(source.size());
    for (const auto& text : source) {
      add_count(text.size());
      gnutls_hash(h, text.data(), text.size());
    }
  }
  unsigned char out[32];
  gnutls_hash_deinit(h, out);
  std::string hex;
  for (unsigned char b : out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

using Key = std::vector<std::pair<std::string, std::string>>;

Key key_of(const std::vector<TrustSource>& sources) {
  Key key;
  for (const auto& s : sources) key.emplace_back(s.origin, s.path);
  return key;
}

struct Entry {
  // Taken before the content the store was parsed (or last checked) from
  // was read.
  TrustStamp stamp;
  std::weak_ptr<TlsCredentials> credentials;
};

struct Cache {
  // Also guards every store's checks_. A leaf lock, which no fork leaves
  // held: no store is parsed, read or freed under it.
  vessa_base::ForkSafeMutex mutex;
  // Keyed by the sources themselves; an entry goes with its store.
  std::map<Key, Entry> entries;
  // The stores loaded last, most recent first, at most kKeptUnused.
  std::deque<std::shared_ptr<TlsCredentials>> recent;

  // Under the lock; the store pushed out, to be released after it.
  std::shared_ptr<TlsCredentials> keep(const std::shared_ptr<TlsCredentials>& store) {
    if (auto it = std::ranges::find(recent, store); it != recent.end()) recent.erase(it);
    recent.push_front(store);
    if (recent.size() <= TlsCredentials::kKeptUnused) return nullptr;
    auto out = std::move(recent.back());
    recent.pop_back();
    return out;
  }
};

Cache& cache() { return vessa_base::process_wide<Cache>(); }

std::atomic<std::uint64_t> parses{0};

// Records `store` as what `key` holds, checked against its files as `stamp`
// tells.
void remember(Key key, TrustStamp stamp, const std::shared_ptr<TlsCredentials>& store) {
  auto& c = cache();
  std::shared_ptr<TlsCredentials> released;  // freed after the lock
  std::lock_guard lock(c.mutex);
  c.entries.insert_or_assign(std::move(key), Entry{std::move(stamp), store});
  released = c.keep(store);
  std::erase_if(c.entries, [](const auto& kv) { return kv.second.credentials.expired(); });
}

}  // namespace

std::expected<std::shared_ptr<TlsCredentials>, HttpError> TlsCredentials::parse(
    const std::vector<TrustSource>& sources) {
  parses.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<TlsCredentials> c(new TlsCredentials());
  if (int rv = gnutls_certificate_allocate_credentials(&c->cred_); rv < 0) {
    return std::unexpected(HttpError::other("cannot allocate TLS credentials", {gnutls_strerror(rv)}));
  }
  auto texts = read_all(sources);
  if (!texts) return std::unexpected(texts.error());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (auto added = add_trust_texts(c->cred_, sources[i], (*texts)[i]); !added) {
      return std::unexpected(added.error());
    }
  }
  c->digest_ = digest_of(*texts);
  return c;
}

std::expected<std::shared_ptr<TlsCredentials>, HttpError> TlsCredentials::load(const std::string& cert_file,
                                                                               const std::string& cert_dir) {
  auto sources = choose_trust_sources(cert_file.c_str(), cert_dir.c_str(), well_known_trust_sources());
  if (!sources) return std::unexpected(sources.error());
  auto key = key_of(*sources);
  auto stamp = stamp_trust_sources(*sources);
  auto& c = cache();
  std::shared_ptr<TlsCredentials> cached, released;  // `released` is freed after the lock
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(key); it != c.entries.end()) {
      cached = it->second.credentials.lock();
      if (cached && stamp && it->second.stamp.settled && it->second.stamp.files == stamp->files) {
        released = c.keep(cached);
        return cached;
      }
    }
  }
  // Read and parsed outside the lock: a slow store must not hold up clients
  // of others.
  if (cached && stamp) {
    // Touched, or changed too recently for its stamp to tell: the content
    // decides.
    auto texts = read_all(*sources);
    if (texts && digest_of(*texts) == cached->digest_) {
      remember(std::move(key), std::move(*stamp), cached);
      return cached;
    }
  }
  auto parsed = parse(*sources);
  if (!parsed) return parsed;
  if (stamp) remember(std::move(key), std::move(*stamp), *parsed);
  // Sessions verified under what the store no longer trusts must not be
  // resumed (tickets are keyed by content; this frees them early).
  if (cached && cached->digest_ != (*parsed)->digest_) ticket_cache::forget_trust(cached->digest_);
  return parsed;
}

std::uint64_t TlsCredentials::parse_count() { return parses.load(std::memory_order_relaxed); }

TlsCredentials::~TlsCredentials() {
  if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
}

gnutls_typed_vdata_st* TlsCredentials::server_checks(const std::string& host) {
  std::lock_guard lock(cache().mutex);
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
