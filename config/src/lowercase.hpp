#pragma once
#include <string>
#include <string_view>

namespace vessa_config::detail {

// Full Unicode lower-casing of valid UTF-8: the one-to-one mappings of the
// C library's UTF-8 locale, plus the mappings that change length (U+0130)
// or depend on context (final sigma).
std::string to_lower_full(std::string_view valid_utf8);

}  // namespace vessa_config::detail
