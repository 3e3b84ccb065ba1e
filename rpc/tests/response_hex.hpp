/*
 * Hex text built up by txt, arr and indef is joined with spaces; unhex turns it into bytes and dec
 * decodes those bytes into T, so a test can swap one element's hex and decode again.
 */
#pragma once
// Response messages written as hex for the decoding tests: builders of CBOR
// items, two ids, and the decoding of a message from its hex.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hex.hpp"
#include "rpc_wire/codec.hpp"

namespace vessa_rpc_types::testing {

using rpc_wire::DecodeError;
using rpc_wire::DecodeErrorKind;
using rpc_wire::testing::unhex;
using Elems = std::vector<std::string>;

// 0x50 is a CBOR byte-string head of length 16, followed by the 16 bytes. ID2 holds the same bytes
// in reverse order.
inline const std::string ID = "50 00112233445566778899aabbccddeeff";
inline const std::string ID2 = "50 ffeeddccbbaa99887766554433221100";

inline std::string txt(std::string_view s) {
  // The head 0x60 + size is a one-byte text-string head only while s has fewer than 24 bytes.
  std::vector<std::uint8_t> head{static_cast<std::uint8_t>(0x60 + s.size())};
  return rpc_wire::testing::tohex(head) + rpc_wire::testing::tohex({s.begin(), s.end()});
}
inline std::string arr(const Elems& elems) {
  // Under 24 elements the count sits in the head (3 gives "83"); otherwise 0x98 is followed by one
  // count byte (25 gives "98 19").
  std::string out = elems.size() < 24 ? rpc_wire::testing::tohex({static_cast<std::uint8_t>(0x80 + elems.size())})
                                      : "98" + rpc_wire::testing::tohex({static_cast<std::uint8_t>(elems.size())});
  for (const auto& e : elems) out += " " + e;
  return out;
}
inline std::string indef(const Elems& elems) {
  // 0x9f opens an indefinite-length array and 0xff closes it.
  std::string out = "9f";
  for (const auto& e : elems) out += " " + e;
  return out + " ff";
}
inline std::size_t hexlen(const std::string& h) { return unhex(h).size(); }

template <class T>
rpc_wire::Result<T> dec(const std::string& hex) {
  const auto bytes = unhex(hex);
  return rpc_wire::decode<T>(bytes);
}

}  // namespace vessa_rpc_types::testing
