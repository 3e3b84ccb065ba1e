#pragma once
#include <string>

namespace vessa_config::server {

// The service's public API endpoint: scheme and host only, no path, port or
// trailing slash. Used when nothing else names a server.
std::string default_url();

}  // namespace vessa_config::server
