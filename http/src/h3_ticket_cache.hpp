#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vessa_http::detail {

// What a later connection to the same server needs for resumption and
// early data: the TLS session and the server's transport parameters.
struct Ticket {
  std::vector<std::uint8_t> session;
  std::vector<std::uint8_t> transport_params;
};

// The process's tickets, shared by every client so that a short-lived one
// resumes too. Keyed by server and trust settings (a resumed session skips
// certificate verification); the least recently used entry goes when full.
// Thread-safe.
namespace ticket_cache {

inline constexpr std::size_t kCapacity = 64;

void store(const std::string& key, Ticket ticket);
std::optional<Ticket> find(const std::string& key);
// Forgets every ticket; for tests.
void clear();
std::size_t size();

}  // namespace ticket_cache
}  // namespace vessa_http::detail
