/*
 * Holds a process-wide least-recently-used cache of resumption tickets: one shared Cache, whose
 * mutex every function takes. Entries sit in a list, most recently used first, and an index maps
 * each key to its node. Both store and find move the touched node to the front, so eviction always
 * takes the back.
 */
#include "h3_ticket_cache.hpp"

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "vessa/fork_safe.hpp"
#include "vessa/process_wide.hpp"

namespace vessa_http::detail::ticket_cache {
namespace {

struct Cache {
  // A leaf lock, which no fork leaves held.
  vessa_base::ForkSafeMutex mutex;
  // Most recently used first.
  std::list<std::pair<std::string, Ticket>> entries;
  std::unordered_map<std::string, std::list<std::pair<std::string, Ticket>>::iterator> index;
};

Cache& cache() { return vessa_base::process_wide<Cache>(); }

}  // namespace

// Trust "t" and server "s" give "t\ns"; forget_trust matches by the prefix "t\n".
std::string key(std::string_view trust, std::string_view server) {
  std::string k(trust);
  k += '\n';
  k += server;
  return k;
}

void store(const std::string& key, Ticket ticket) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  if (auto it = c.index.find(key); it != c.index.end()) {
    it->second->second = std::move(ticket);
    c.entries.splice(c.entries.begin(), c.entries, it->second);
    return;
  }
  c.entries.emplace_front(key, std::move(ticket));
  c.index[key] = c.entries.begin();
  // The 65th distinct key evicts the back entry, erasing its index slot while that key is still
  // readable.
  if (c.entries.size() > kCapacity) {
    c.index.erase(c.entries.back().first);
    c.entries.pop_back();
  }
}

std::optional<Ticket> find(const std::string& key) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.index.find(key);
  if (it == c.index.end()) return std::nullopt;
  c.entries.splice(c.entries.begin(), c.entries, it->second);
  // Returns a copy, so a later store or eviction leaves the caller's ticket intact.
  return it->second->second;
}

void forget_trust(std::string_view trust) {
  auto& c = cache();
  const auto prefix = key(trust, "");
  std::lock_guard lock(c.mutex);
  std::erase_if(c.entries, [&](const auto& entry) {
    if (!entry.first.starts_with(prefix)) return false;
    c.index.erase(entry.first);
    return true;
  });
}

void clear() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.index.clear();
  c.entries.clear();
}

std::size_t size() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

}  // namespace vessa_http::detail::ticket_cache
