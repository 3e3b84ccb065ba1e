/*
 * Picks a profile by the given name, else by default_profile, else "default"; when no profile has
 * that name, the top-level token and server are returned under the chosen name.
 */
#include "vessa_config/schema.hpp"

namespace vessa_config {

ResolvedProfile Settings::resolve_profile(std::optional<std::string_view> name) const {
  std::string chosen = name ? std::string(*name) : default_profile.value_or("default");
  if (auto it = profiles.find(chosen); it != profiles.end()) {
    return {std::move(chosen), it->second.server, it->second.token};
  }
  return {std::move(chosen), server, token};
}

}  // namespace vessa_config
