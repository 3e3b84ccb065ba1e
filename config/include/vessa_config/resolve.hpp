#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vessa_config {

struct Resolution {
  std::string server;
  std::optional<std::string> token;
};

// Server URL and token for a new client. Highest precedence first: the
// arguments (when non-empty), VESSA_TOKEN / VESSA_SERVER (when non-empty), the
// machine file, the selected profile of the user file, the default endpoint.
// Files that cannot be used are skipped silently; this never fails.
Resolution resolve(std::optional<std::string_view> token, std::optional<std::string_view> server);

}  // namespace vessa_config
