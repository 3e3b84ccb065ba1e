#pragma once
// ASCII case folding for protocol texts (header names, URL schemes, host
// names). Never the C library's: the interpreter sets the process locale from
// the user's environment, and under a Turkish single-byte locale tolower('I')
// is not 'i'. Bytes outside A-Z are left as they are.
#include <algorithm>
#include <string>
#include <string_view>

namespace vessa_base {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

constexpr bool ascii_alnum(char c) noexcept {
  const char l = ascii_lower(c);
  return (c >= '0' && c <= '9') || (l >= 'a' && l <= 'z');
}

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

}  // namespace vessa_base
