/*
 * Checks decoding of the service's error document, a CBOR enum sent as a two-element array of
 * variant index and payload array. One table pairs hex inputs with the text that err::to_string
 * produces, across variants 0 to 10, payload forms and integer head widths. Another table pins the
 * exact DecodeError (kind, byte offset, index or value, detail) for malformed input. The middle
 * test walks the debug trace of InternalDetailed and round-trips it.
 */
#include "vessa_rpc_types/error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hex.hpp"
#include "rpc_wire/codec.hpp"

namespace {

using rpc_wire::DecodeError;
using rpc_wire::DecodeErrorKind;
using rpc_wire::testing::unhex;
namespace err = vessa_rpc_types::error;

// Turns spaced hex into bytes and decodes a single err::Error from them.
rpc_wire::Result<err::Error> dec(const std::string& hex) {
  const auto bytes = unhex(hex);
  return rpc_wire::decode<err::Error>(bytes);
}

TEST(ErrorDocument, DecodesAndDisplays) {
  struct Case {
    const char* name;
    const char* hex;
    const char* display;
  };
  // Payload arrays may be definite or indefinite and may carry extra elements. PaymentRequired
  // reads nothing from its payload, so null, maps and tagged values all pass.
  const Case cases[] = {
      {"Unauthorized", "82 00 81 63 626164", "unauthorized: bad"},
      {"Unauthorized with an extra element", "82 00 82 63 626164 a1 01 02", "unauthorized: bad"},
      {"Unauthorized as indefinite payload", "82 00 9f 63 626164 ff", "unauthorized: bad"},
      {"NotFound", "82 01 82 62 766d 63 616263", "vm 'abc' not found"},
      {"NotFound keeps quotes as sent", "82 01 82 61 78 63 27 22 27", "x ''\"'' not found"},
      {"PaymentRequired, null payload", "82 02 f6", "payment required"},
      {"PaymentRequired, empty array", "82 02 80", "payment required"},
      {"PaymentRequired, empty map", "82 02 a0", "payment required"},
      {"PaymentRequired, nested payload", "82 02 c1 9f a1 01 80 ff", "payment required"},
      {"InvalidRequest", "82 03 81 61 6d", "invalid request: m"},
      {"Internal", "82 04 81 61 6d", "internal error: m"},
      {"UnsupportedOp", "82 05 81 62 6d78", "unsupported operation: mx"},
      {"RateLimited", "82 06 81 19 05dc", "rate limited (retry after 1500ms)"},
      {"RateLimited max", "82 06 81 1b ffffffffffffffff", "rate limited (retry after 18446744073709551615ms)"},
      {"Conflict", "82 07 81 61 6d", "conflict: m"},
      {"Forbidden", "82 08 81 61 6d", "forbidden: m"},
      {"CapacityExhausted", "82 09 81 61 6d", "capacity exhausted: m"},
      {"InternalDetailed, empty hops", "82 0a 82 61 6d 81 80", "internal error: m"},
      {"InternalDetailed, indefinite hops and note", "82 0a 82 61 6d 82 9f ff 64 6e6f7465", "internal error: m"},
      {"variant index in a wide head", "82 1a 00000003 81 61 6d", "invalid request: m"},
  };
  // The ASSERT inside the loop stops the test at the first case that fails to decode, so the cases
  // after it are not run.
  for (const auto& c : cases) {
    auto e = dec(c.hex);
    ASSERT_TRUE(e.has_value()) << c.name << ": " << rpc_wire::to_string(e.error());
    EXPECT_EQ(err::to_string(*e), c.display) << c.name;
  }
}

TEST(ErrorDocument, KeepsTheDebugTrace) {
  // hop: service, operation, null, (text), kind, message, [cause]
  auto e = dec("82 0a 82 61 6d 82 81 87 61 73 61 6f f6 61 78 61 6b 62 6869 81 82 61 63 62 6e6f  f6");
  ASSERT_TRUE(e.has_value()) << rpc_wire::to_string(e.error());
  const auto* d = std::get_if<err::InternalDetailed>(&e->value);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->debug.hops.size(), 1u);
  const auto& hop = d->debug.hops[0];
  EXPECT_EQ(hop.service, "s");
  EXPECT_EQ(hop.operation, "o");
  EXPECT_EQ(hop.kind, "k");
  EXPECT_EQ(hop.message, "hi");
  ASSERT_EQ(hop.causes.size(), 1u);
  EXPECT_EQ(hop.causes[0].kind, "c");
  EXPECT_EQ(hop.causes[0].message, "no");

  // What we encode (for stand-ins of the service) reads back the same.
  auto bytes = rpc_wire::encode(*e);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(rpc_wire::decode<err::Error>(*bytes).value() == *e);
}

TEST(ErrorDocument, Failures) {
  using K = DecodeErrorKind;
  // Every framing failure at the top level reports Message at byte 0, because the enum head is the
  // first item.
  const DecodeError not_enum{K::Message, 0, 0, "expected enum (2-element array)"};
  struct Case {
    const char* name;
    const char* hex;
    DecodeError expected;
  };
  // Offsets count from the start of the input: 2 is the payload, 5 the DebugInfo array and 7 the
  // hop. For MissingField the third value is the field index. For UnknownVariant it is the index
  // read, e.g. 11, one past variant 10.
  const Case cases[] = {
      {"3-element array", "83 00 81 61 6d 00", not_enum},
      {"indefinite 2-element array", "9f 00 81 61 6d ff", not_enum},
      {"1-element array", "81 00", not_enum},
      {"map", "a1 00 81 61 6d", not_enum},
      {"text", "61 6d", not_enum},
      {"empty input", "", not_enum},
      {"index 11", "82 0b 81 61 6d", {K::UnknownVariant, 1, 11, {}}},
      {"index beyond 32 bits", "82 1b 0000000100000000 80", {K::Overflow, 1, 0, "u32"}},
      {"index as text", "82 61 30 80", {K::WrongType, 1, 0, "unsigned integer"}},
      {"InternalDetailed without debug", "82 0a 81 61 6d", {K::MissingField, 2, 1, "Error::InternalDetailed::debug"}},
      {"NotFound without identifier", "82 01 81 62 766d", {K::MissingField, 2, 1, "Error::NotFound::identifier"}},
      {"Unauthorized empty payload", "82 00 80", {K::MissingField, 2, 0, "Error::Unauthorized::message"}},
      {"RateLimited negative", "82 06 81 20", {K::WrongType, 3, 0, "unsigned integer"}},
      {"DebugInfo without hops", "82 0a 82 61 6d 80", {K::MissingField, 5, 0, "DebugInfo::hops"}},
      {"Hop without causes", "82 0a 82 61 6d 81 81 86 61 73 61 6f f6 f6 61 6b 61 6d", {K::MissingField, 7, 6, "Hop::causes"}},
      {"Cause without message", "82 0a 82 61 6d 81 81 87 61 73 61 6f f6 f6 61 6b 61 6d 81 81 61 63",
       {K::MissingField, 19, 1, "Cause::message"}},
      {"payload not an array", "82 04 61 6d", {K::WrongType, 2, 0, "array"}},
      {"PaymentRequired truncated payload", "82 02 82 01", {K::UnexpectedEnd, 2, 0, {}}},
      {"Internal message as null", "82 04 81 f6", {K::WrongType, 3, 0, "text string"}},
  };
  for (const auto& c : cases) {
    auto e = dec(c.hex);
    ASSERT_FALSE(e.has_value()) << c.name;
    EXPECT_EQ(e.error(), c.expected) << c.name << ": " << rpc_wire::to_string(e.error());
  }
  // Message errors print their detail followed by the byte offset.
  EXPECT_EQ(rpc_wire::to_string(not_enum), "expected enum (2-element array) at byte 0");
}

}  // namespace
