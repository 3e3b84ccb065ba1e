/*
 * Converts test byte strings to and from hex, and teaches gtest to print DecodeError.
 */
#pragma once
// Test inputs written as hex ("81 50 ..."), spaces ignored.
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_wire/decode_error.hpp"

namespace rpc_wire::testing {

inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // hi holds the pending high nibble, or -1 when there is none. A byte is emitted on every second
  // digit.
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ') continue;
    else throw std::invalid_argument("bad hex digit");
    if (hi < 0) {
      hi = v;
    } else {
      // For example, '8' then '1' give 8 << 4 | 1 = 0x81.
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  // A leftover single digit throws rather than being dropped.
  if (hi >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// The output is lowercase with no separators, the form the tests' expected strings use.
inline std::string tohex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace rpc_wire::testing

namespace rpc_wire {
// gtest finds PrintTo by argument-dependent lookup in the type's namespace, so failed comparisons
// show the to_string text.
inline void PrintTo(const DecodeError& e, std::ostream* os) { *os << to_string(e); }
}  // namespace rpc_wire
