/*
 * Reads environment variables through getenv, copying each value into a string at once; utf8
 * treats a set but invalid value exactly like an unset one.
 */
#include "vessa_config/variables.hpp"

#include <cstdlib>

#include "vessa/utf8.hpp"

namespace vessa_config::variables {

std::optional<std::string> raw(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> utf8(std::string_view name) {
  auto value = raw(name);
  if (!value || !vessa_base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace vessa_config::variables
