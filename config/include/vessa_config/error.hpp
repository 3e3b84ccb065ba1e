#pragma once
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace vessa_config {

// Why the user settings file was not used. Never shown to users; the texts
// name positions, never file contents, so no token can leak through them.
namespace load_error {
struct NoSettingsPath {};
struct ReadFile {
  std::filesystem::path path;
  std::error_code error;
};
struct ParseToml {
  std::filesystem::path path;
  std::string message;
};
}  // namespace load_error

using LoadError = std::variant<load_error::NoSettingsPath, load_error::ReadFile, load_error::ParseToml>;

}  // namespace vessa_config
