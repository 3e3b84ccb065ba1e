#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vessa_http::detail {

// What a later connection to the same server needs for resumption and
// early data: the TLS session and the server's transport parameters.
struct Ticket {
  std::vector<std::uint8_t> session;
  std::vector<std::uint8_t> transport_params;
};

// The process's tickets, shared by every client so that a short-lived one
// resumes too. Keyed by server and by the content of the trust store (a
// resumed session skips certificate verification, so it is resumed only
// under a store trusting what verified it); the least recently used entry
// goes when full. Thread-safe, and usable in a forked child.
namespace ticket_cache {

inline constexpr std::size_t kCapacity = 64;

// `trust` is the trust store's digest (TlsCredentials::digest()).
std::string key(std::string_view trust, std::string_view server);

void store(const std::string& key, Ticket ticket);
std::optional<Ticket> find(const std::string& key);
// Forgets the tickets of sessions verified under the store `trust`.
void forget_trust(std::string_view trust);
// Forgets every ticket; for tests.
void clear();
std::size_t size();

}  // namespace ticket_cache
}  // namespace vessa_http::detail
