#pragma once
#include <expected>
#include <filesystem>
#include <optional>

#include "vessa_config/error.hpp"
#include "vessa_config/schema.hpp"

namespace vessa_config {

// Reads one file (a regular file of valid UTF-8, at most a few MiB) and
// decodes it under the strict schema rules of T: unknown keys, wrong types and
// missing required keys fail. Available for T = Settings.
template <class T>
std::expected<T, LoadError> load_strict_toml(const std::filesystem::path& path);

template <>
std::expected<Settings, LoadError> load_strict_toml<Settings>(const std::filesystem::path& path);

// The user settings with defaults and environment overrides applied. A file
// that does not exist (or whose metadata cannot be read) yields the defaults.
std::expected<Settings, LoadError> load_global();

// The machine-wide file, or nothing when it is missing, unreadable or invalid.
std::optional<MachineConfig> load_machine();

}  // namespace vessa_config
