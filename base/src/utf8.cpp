/*
 * Validates UTF-8, decodes one code point from text already known to be valid, and encodes a code
 * point. is_valid_utf8 narrows the range allowed for the second byte of some lead bytes, which
 * rejects overlong forms, surrogates and values above U+10FFFF. Because of that, decode_utf8_at
 * can skip all checks and pick the sequence length from the lead byte alone.
 */
#include "vessa/utf8.hpp"

namespace vessa_base {
namespace {

// Continuation bytes have the form 10xxxxxx.
bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 fall through to the rejection below, since they could only encode ASCII in an
    // overlong form.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Rejects a sequence cut off at the end of the text before any byte past it is read.
    if (n - i < len) return false;
    // For most lead bytes lo..hi is the plain continuation range 0x80..0xBF. The third and fourth
    // bytes only need to be continuations.
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (!is_continuation(p[i + k])) return false;
    }
    i += len;
  }
  return true;
}

// Does no checks: pos must start a sequence in text that passed is_valid_utf8. Example: E2 82 AC
// gives (0x2 << 12) | (0x02 << 6) | 0x2C = 0x20AC, length 3.
CodePoint decode_utf8_at(std::string_view valid_text, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(valid_text.data()) + pos;
  if (p[0] < 0x80) return {p[0], 1};
  if (p[0] < 0xE0) return {static_cast<char32_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  if (p[0] < 0xF0) {
    return {static_cast<char32_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  }
  return {static_cast<char32_t>(((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                                (p[3] & 0x3F)),
          4};
}

// Emits 1 to 4 bytes depending on the value's range. Example: U+E9 gives 0xC0 | 0x3 = C3, then
// 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace vessa_base
