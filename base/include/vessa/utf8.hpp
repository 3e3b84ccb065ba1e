#pragma once
// Minimal UTF-8 handling for texts that arrive as bytes (environment
// variables, files, identifiers typed by users).
#include <cstddef>
#include <string>
#include <string_view>

namespace vessa_base {

// Well-formed UTF-8 per RFC 3629: no overlong forms, surrogates or values
// above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken in the text
};

// The code point that starts at byte `pos` of a text already known to be
// valid UTF-8.
CodePoint decode_utf8_at(std::string_view valid_text, std::size_t pos) noexcept;

void append_utf8(std::string& out, char32_t cp);

}  // namespace vessa_base
