/*
 * Formats host:port, bracketing IPv6 hosts so their colons stay apart from the port's: [::1]:443.
 */
#include "vessa_http/socket_addr.hpp"

namespace vessa_http {

std::string SocketAddr::to_string() const {
  if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(port);
  return ip.to_string() + ":" + std::to_string(port);
}

}  // namespace vessa_http
