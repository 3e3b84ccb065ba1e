/*
 * Holds an IP address and a port, compared member by member, with a text form for display.
 */
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>

namespace vessa_http {

struct SocketAddr {
  asio::ip::address ip;
  std::uint16_t port = 0;

  // "1.2.3.4:443" or "[::1]:443"
  std::string to_string() const;

  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

}  // namespace vessa_http
