/*
 * Builds the server and token by starting from the default endpoint and letting each later source
 * overwrite it: the user file's chosen profile, then the machine file, then the two environment
 * variables, then the arguments. A user file that cannot be located or loaded is skipped without a
 * report.
 */
#include "vessa_config/resolve.hpp"

#include "vessa_config/load.hpp"
#include "vessa_config/server.hpp"
#include "vessa_config/variables.hpp"

namespace vessa_config {

Resolution resolve(std::optional<std::string_view> token, std::optional<std::string_view> server) {
  Resolution out{server::default_url(), std::nullopt};

  if (auto settings = load_global()) {
    ResolvedProfile profile = settings->resolve_profile(std::nullopt);
    // A missing user file leaves the default-constructed Settings with an empty server, so this
    // check keeps the default endpoint.
    if (!profile.server.empty()) out.server = std::move(profile.server);
    // A present token wins even when empty; later sources need a non-empty one.
    if (profile.token) out.token = std::move(profile.token);
  }

  if (auto machine = load_machine()) {
    if (machine->token) out.token = std::move(machine->token);
    if (machine->server && !machine->server->empty()) out.server = std::move(*machine->server);
  }

  if (auto env_token = variables::utf8(variables::kToken); env_token && !env_token->empty()) {
    out.token = std::move(env_token);
  }
  if (auto env_server = variables::utf8(variables::kServer); env_server && !env_server->empty()) {
    out.server = std::move(*env_server);
  }

  if (token && !token->empty()) out.token = std::string(*token);
  if (server && !server->empty()) out.server = std::string(*server);
  return out;
}

}  // namespace vessa_config
