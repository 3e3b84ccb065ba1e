/*
 * Decodes bytes as UTF-8, copying well-formed sequences and replacing each invalid or cut-off
 * sequence with one U+FFFD.
 */
#include "vessa_sdk/utf8_lossy.hpp"

namespace vessa_sdk {

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b0 = bytes[i];
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0, C1 and F5 to FF never start a sequence, nor do stray continuation bytes 80 to BF; all of
    // these take the else branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      // The narrowed second-byte ranges reject the overlong forms that follow E0 and F0.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence is replaced once.
    std::size_t len = 1;
    bool complete = true;
    for (std::size_t k = 1; k <= need; ++k) {
      // A sequence cut off at the end of the input is also replaced once.
      if (i + k >= n) {
        complete = false;
        break;
      }
      const std::uint8_t b = bytes[i + k];
      const std::uint8_t min = k == 1 ? lo : 0x80;
      const std::uint8_t max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) {
        complete = false;
        break;
      }
      ++len;
    }
    if (complete) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    } else {
      out += kReplacement;
    }
    i += len;
  }
  return out;
}

}  // namespace vessa_sdk
