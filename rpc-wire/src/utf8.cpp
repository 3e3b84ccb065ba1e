/*
 * Checks that a byte span is strict UTF-8 in one forward pass. Runs of ASCII are tested eight
 * bytes at a time, and each other lead byte fixes how many continuation bytes follow and what the
 * second byte may be.
 */
#include "rpc_wire/utf8.hpp"

#include <cstring>

namespace rpc_wire {

namespace {
constexpr bool cont(std::uint8_t b) { return (b & 0xC0) == 0x80; }
}  // namespace

bool valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    // Most text is ASCII: test eight bytes at a time.
    while (end - p >= 8) {
      // memcpy avoids an unaligned load. Any byte with its high bit set leaves the fast path, and
      // the byte-wise checks below handle it.
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    const std::uint8_t c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c < 0xC2) {  // continuation byte or overlong 2-byte lead
      return false;
    } else if (c < 0xE0) {
      if (end - p < 2 || !cont(p[1])) return false;
      p += 2;
    } else if (c < 0xF0) {
      if (end - p < 3 || !cont(p[1]) || !cont(p[2])) return false;
      // After 0xE0, a second byte below 0xA0 would give a code point under 0x800, which fits in
      // two bytes.
      if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
      if (c == 0xED && p[1] >= 0xA0) return false;  // surrogate
      p += 3;
    } else if (c < 0xF5) {
      if (end - p < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return false;
      if (c == 0xF0 && p[1] < 0x90) return false;   // overlong
      // After 0xF4, 0x90 or more would exceed U+10FFFF. Lead bytes 0xF5 and above are rejected in
      // the final branch.
      if (c == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace rpc_wire
