#pragma once
#include <expected>
#include <filesystem>
#include <optional>

#include "vessa_config/error.hpp"

namespace vessa_config::paths {

// The user settings file: $XDG_CONFIG_HOME/vessa/config.toml, else
// ~/.config/vessa/config.toml, else NoSettingsPath.
std::expected<std::filesystem::path, LoadError> global();

// "/etc/vessa/config.toml", unless a test has pointed it elsewhere.
std::filesystem::path machine();

}  // namespace vessa_config::paths

namespace vessa_config::testing {

// Points paths::machine() at another file so that tests never touch /etc;
// nullopt restores the real path. Not for production callers.
void set_machine_config_path(std::optional<std::filesystem::path> path);

}  // namespace vessa_config::testing
