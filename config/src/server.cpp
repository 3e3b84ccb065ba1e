#include "vessa_config/server.hpp"

namespace vessa_config::server {
namespace {

// The one place that names the service. A reserved (RFC 2606) name, so that
// no token is ever sent to a host nobody here controls; a release for the
// live service changes this line only.
constexpr const char* kDefaultUrl = "https://api.vessa.example";

}  // namespace

std::string default_url() { return kDefaultUrl; }

}  // namespace vessa_config::server
