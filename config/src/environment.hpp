#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vessa_config::detail {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> utf8_var(std::string_view name);

// The variable's raw bytes when it is set.
std::optional<std::string> raw_var(std::string_view name);

}  // namespace vessa_config::detail
