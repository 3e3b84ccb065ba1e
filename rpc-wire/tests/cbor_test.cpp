/*
 * Tests the writer, the reader and the UUID helpers on hand-written CBOR hex. Writer cases check
 * that each head uses its shortest width at every boundary. Reader cases cover integer ranges and
 * overflow, text, byte strings and booleans, error positions, and indefinite arrays. They also
 * check that skip() consumes exactly one item, rejects malformed input at the reported offset, and
 * survives deep nesting. The text cases feed raw bytes through Writer::text, which does not
 * validate, so the reader's UTF-8 check is what decides.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hex.hpp"
#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/uuid.hpp"
#include "rpc_wire/cbor/writer.hpp"

namespace {

using rpc_wire::DecodeError;
using rpc_wire::DecodeErrorKind;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;
using rpc_wire::testing::tohex;
using rpc_wire::testing::unhex;

// Keeps the bytes alive as long as the reader over them.
struct Input {
  // bytes is declared before r, so it is filled before the reader is built over it. Reordering the
  // members would hand the reader an empty vector.
  explicit Input(std::string_view hex) : bytes(unhex(hex)), r(bytes) {}
  std::vector<std::uint8_t> bytes;
  Reader r;
};

// Runs a writing callback into a fresh buffer and returns the result as hex for comparison.
template <class F>
std::string written(F&& f) {
  std::vector<std::uint8_t> out;
  Writer w(out);
  f(w);
  return tohex(out);
}

TEST(CborWriter, PreferredSerialization) {
  struct Case {
    std::int64_t value;
    const char* hex;
  };
  // Values sit at each width boundary. For example, -24 still fits the initial byte as 0x37, while
  // -25 has argument 24 and needs 38 18.
  const Case ints[] = {
      {0, "00"},           {23, "17"},         {24, "1818"},         {255, "18ff"},
      {256, "190100"},     {65535, "19ffff"},  {65536, "1a00010000"}, {4294967295, "1affffffff"},
      {4294967296, "1b0000000100000000"},      {-1, "20"},           {-5, "24"},
      {-24, "37"},         {-25, "3818"},      {-256, "38ff"},       {-257, "390100"},
      {std::numeric_limits<std::int64_t>::min(), "3b7fffffffffffffff"},
  };
  for (const auto& c : ints) EXPECT_EQ(written([&](Writer& w) { w.integer(c.value); }), c.hex) << c.value;
  EXPECT_EQ(written([](Writer& w) { w.uint(std::numeric_limits<std::uint64_t>::max()); }), "1bffffffffffffffff");
  EXPECT_EQ(written([](Writer& w) { w.text("IETF"); }), "6449455446");
  // Only the first two bytes are compared; length 24 is the first text length that needs a
  // one-byte argument.
  EXPECT_EQ(written([](Writer& w) { w.text(std::string(24, 'a')); }).substr(0, 4), "7818");
  EXPECT_EQ(written([](Writer& w) { w.bytes(std::vector<std::uint8_t>{1, 2}); }), "420102");
  // array(25) writes just its head, 98 19, with no elements. The output is only compared as bytes,
  // never decoded.
  EXPECT_EQ(written([](Writer& w) { w.array(0), w.array(25), w.boolean(true), w.boolean(false), w.null(); }),
            "809819f5f4f6");
}

// Every integer width, at and just past its bounds, in any head width.
TEST(CborReader, IntegerWidths) {
  // Each lambda owns its input for the call; only the decoded value or error is returned.
  auto u32 = [](const char* h) { Input in_r(h);
    Reader& r = in_r.r; return r.uint<std::uint32_t>(); };
  auto i32 = [](const char* h) { Input in_r(h);
    Reader& r = in_r.r; return r.integer<std::int32_t>(); };
  auto u64 = [](const char* h) { Input in_r(h);
    Reader& r = in_r.r; return r.uint<std::uint64_t>(); };
  auto i64 = [](const char* h) { Input in_r(h);
    Reader& r = in_r.r; return r.integer<std::int64_t>(); };

  // Heads wider than needed are accepted on reading, even a full 8-byte argument for 5.
  EXPECT_EQ(u32("1805").value(), 5u);  // non-shortest form
  EXPECT_EQ(u32("1b0000000000000005").value(), 5u);
  EXPECT_EQ(u32("1affffffff").value(), 4294967295u);
  // The error holds position 0, the item start, and names the target width as its detail.
  EXPECT_EQ(u32("1b0000000100000000").error(), (DecodeError{DecodeErrorKind::Overflow, 0, 0, "u32"}));
  EXPECT_EQ(u32("20").error().kind, DecodeErrorKind::WrongType);  // negative into unsigned
  EXPECT_EQ(u64("1bffffffffffffffff").value(), std::numeric_limits<std::uint64_t>::max());

  EXPECT_EQ(i32("20").value(), -1);
  EXPECT_EQ(i32("1a7fffffff").value(), 2147483647);
  EXPECT_EQ(i32("1a80000000").error().kind, DecodeErrorKind::Overflow);  // 2^31
  EXPECT_EQ(i32("3a7fffffff").value(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(i32("3a80000000").error().kind, DecodeErrorKind::Overflow);
  EXPECT_EQ(i64("3b7fffffffffffffff").value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(i64("3b8000000000000000").error().kind, DecodeErrorKind::Overflow);
  EXPECT_EQ(i64("1b8000000000000000").error().kind, DecodeErrorKind::Overflow);
  EXPECT_EQ(i64("f6").error(), (DecodeError{DecodeErrorKind::WrongType, 0, 0, "integer"}));
  EXPECT_EQ(i64("c100").error().kind, DecodeErrorKind::WrongType);  // tagged
  // The head announces a 4-byte argument but only two bytes follow.
  EXPECT_EQ(i64("1a0000").error(), (DecodeError{DecodeErrorKind::UnexpectedEnd, 0, 0, {}}));
  EXPECT_EQ(i64("").error().kind, DecodeErrorKind::UnexpectedEnd);
  EXPECT_EQ(i64("1c").error().kind, DecodeErrorKind::Malformed);  // reserved additional info
}

TEST(CborReader, TextBytesBooleans) {
  {
    Input in_r("63 616263  40  f5 f4  f6");
    Reader& r = in_r.r;
    EXPECT_EQ(r.text().value(), "abc");
    EXPECT_TRUE(r.bytes().value().empty());
    EXPECT_TRUE(r.boolean().value());
    EXPECT_FALSE(r.boolean().value());
    EXPECT_TRUE(r.null());
    EXPECT_TRUE(r.at_end());
  }
  struct Case {
    const char* hex;
    DecodeError expected;
  };
  // A length far beyond the input fails as UnexpectedEnd rather than trying to hold that many
  // bytes. Indefinite-length text is refused as the wrong type.
  const Case texts[] = {
      {"f6", {DecodeErrorKind::WrongType, 0, 0, "text string"}},
      {"f7", {DecodeErrorKind::WrongType, 0, 0, "text string"}},  // undefined
      {"43 616263", {DecodeErrorKind::WrongType, 0, 0, "text string"}},
      {"7f 61 61 ff", {DecodeErrorKind::WrongType, 0, 0, "text string"}},  // indefinite
      {"64 616263", {DecodeErrorKind::UnexpectedEnd, 0, 0, {}}},
      {"7b ffffffffffffffff 00", {DecodeErrorKind::UnexpectedEnd, 0, 0, {}}},
      {"62 c328", {DecodeErrorKind::InvalidUtf8, 0, 0, {}}},
  };
  for (const auto& c : texts) {
    Input in_r(c.hex);
    Reader& r = in_r.r;
    EXPECT_EQ(r.text().error(), c.expected) << c.hex;
  }
  Input in_one("01");
    Reader& one = in_one.r;
  // An unsigned integer is not accepted where a boolean is expected.
  EXPECT_EQ(one.boolean().error(), (DecodeError{DecodeErrorKind::WrongType, 0, 0, "boolean"}));
}

// The offsets are array head 0, 01 at 1, 62 at 2, "ab" at 3 and 4, and 19 at 5. The overflow
// therefore reports 5, the start of the failing element.
TEST(CborReader, ErrorPositionsAreItemStarts) {
  Input in_r("83 01 62 6162 19 ffff");
    Reader& r = in_r.r;
  auto c = r.array().value();
  ASSERT_TRUE(c.next(r).value());
  EXPECT_EQ(r.uint<std::uint8_t>().value(), 1);
  ASSERT_TRUE(c.next(r).value());
  EXPECT_EQ(r.text().value(), "ab");
  ASSERT_TRUE(c.next(r).value());
  EXPECT_EQ(r.uint<std::uint8_t>().error(), (DecodeError{DecodeErrorKind::Overflow, 5, 0, "u8"}));
}

TEST(CborReader, IndefiniteArrays) {
  Input in_r("9f 01 02 ff 07");
    Reader& r = in_r.r;
  auto c = r.array().value();
  EXPECT_TRUE(c.indefinite());
  int n = 0;
  // next() returns false at the break and consumes it, so the trailing 07 is read afterwards.
  while (c.next(r).value()) {
    r.uint<std::uint8_t>().value();
    ++n;
  }
  EXPECT_EQ(n, 2);
  EXPECT_EQ(r.uint<std::uint8_t>().value(), 7);

  Input in_open("9f 01");
    Reader& open = in_open.r;
  auto oc = open.array().value();
  ASSERT_TRUE(oc.next(open).value());
  open.uint<std::uint8_t>().value();
  // Without a break the cursor cannot finish, and asking for more fails at the end of input.
  EXPECT_EQ(oc.next(open).error().kind, DecodeErrorKind::UnexpectedEnd);
}

// skip() consumes exactly one item: the marker 0x2a placed after it must be
// the next thing read.
TEST(CborReader, SkipsOneWholeItem) {
  // The cases cover every major type, both length forms, nested containers and tags around tags.
  const char* items[] = {
      "00", "3b ffffffffffffffff", "f4", "f7", "f8 20", "f9 3c00", "fa 47c35000", "fb 3ff0000000000000",
      "43 010203", "60", "5f 41 01 42 0203 ff", "7f 61 61 ff",      // indefinite strings
      "80", "83 01 02 03", "82 81 81 81 00 a1 01 02",              // nested arrays and maps
      "9f ff", "9f 9f ff 82 01 9f ff ff",                          // indefinite arrays
      "a0", "a2 01 02 63 6b6579 80", "bf 01 9f ff ff",              // maps
      "c1 00", "d8 25 50 00112233445566778899aabbccddeeff",         // tags
      "c1 c2 c3 82 c4 01 c5 9f ff",                                 // tags nested in tags and arrays
      "9f c1 01 ff", "82 c1 80 c2 a0",
  };
  for (const char* item : items) {
    auto bytes = unhex(item);
    const auto len = bytes.size();
    // 18 2a is the unsigned integer 42, appended after the item as a marker.
    bytes.push_back(0x18);
    bytes.push_back(0x2a);
    Reader r(bytes);
    auto s = r.skip();
    ASSERT_TRUE(s.has_value()) << item << ": " << rpc_wire::to_string(s.error());
    // The position must equal the item length, proving skip() neither stopped short nor went past
    // the item.
    EXPECT_EQ(r.position(), len) << item;
    EXPECT_EQ(r.uint<std::uint8_t>().value(), 42) << item;
  }
}

TEST(CborReader, SkipRejectsMalformedItems) {
  struct Case {
    const char* hex;
    DecodeErrorKind kind;
    std::size_t position;
  };
  // For example, in 83 01 02 the count 3 exceeds the two bytes left, so the failure is at the
  // head, offset 0. In 5f 41 00 the chunk fits, then input ends while looking for the break,
  // reported at the string start, 0. A lone tag c1 fails at 1, where its content should begin.
  const Case cases[] = {
      {"", DecodeErrorKind::UnexpectedEnd, 0},
      {"ff", DecodeErrorKind::Malformed, 0},                 // break outside an indefinite item
      {"82 01 ff", DecodeErrorKind::Malformed, 2},           // break in a definite array
      {"1c", DecodeErrorKind::Malformed, 0},                 // reserved
      {"3f", DecodeErrorKind::Malformed, 0},                 // indefinite integer
      {"df 00", DecodeErrorKind::Malformed, 0},              // indefinite tag
      {"f8 10", DecodeErrorKind::Malformed, 0},              // two-byte simple below 32
      {"83 01 02", DecodeErrorKind::UnexpectedEnd, 0},        // count beyond the input
      {"83 01 02 9f", DecodeErrorKind::UnexpectedEnd, 4},
      {"9f 01 02", DecodeErrorKind::UnexpectedEnd, 3},
      {"a1 01", DecodeErrorKind::UnexpectedEnd, 2},
      {"bf 01 ff", DecodeErrorKind::Malformed, 2},           // key without value
      {"5f 61 61 ff", DecodeErrorKind::Malformed, 1},        // text chunk in a byte string
      {"5f 5f ff ff", DecodeErrorKind::Malformed, 1},        // nested indefinite chunk
      {"5f 41", DecodeErrorKind::UnexpectedEnd, 1},
      {"5f 41 00", DecodeErrorKind::UnexpectedEnd, 0},
      {"c1", DecodeErrorKind::UnexpectedEnd, 1},             // tag without content
      {"9b ffffffffffffffff 00", DecodeErrorKind::UnexpectedEnd, 0},  // huge count, no reservation
      {"bb 8000000000000000 00", DecodeErrorKind::UnexpectedEnd, 0},
      {"5b ffffffffffffffff", DecodeErrorKind::UnexpectedEnd, 0},
  };
  for (const auto& c : cases) {
    Input in_r(c.hex);
    Reader& r = in_r.r;
    auto s = r.skip();
    ASSERT_FALSE(s.has_value()) << c.hex;
    EXPECT_EQ(s.error().kind, c.kind) << c.hex << ": " << rpc_wire::to_string(s.error());
    EXPECT_EQ(s.error().position, c.position) << c.hex;
  }
}

// Nesting depth the input chooses must not reach the C++ stack.
TEST(CborReader, DeepNestingFailsOrSkipsCleanly) {
  // Each opener is repeated 100000 times with nothing closing it. Arrays and maps push levels
  // while tags do not, and all four must end with UnexpectedEnd.
  constexpr std::size_t depth = 100'000;
  for (std::uint8_t open : {std::uint8_t{0x81}, std::uint8_t{0x9f}, std::uint8_t{0xa1}, std::uint8_t{0xc1}}) {
    std::vector<std::uint8_t> truncated(depth, open);
    Reader r(truncated);
    auto s = r.skip();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, DecodeErrorKind::UnexpectedEnd);
  }
  // The innermost empty array completes every one-element level in turn, so one skip() consumes
  // all the input.
  std::vector<std::uint8_t> closed(depth, 0x81);
  closed.push_back(0x80);
  Reader r(closed);
  EXPECT_TRUE(r.skip().has_value());
  EXPECT_TRUE(r.at_end());

  // Each break closes one indefinite level, and the last one ends the skip.
  std::vector<std::uint8_t> indefinite(depth, 0x9f);
  indefinite.insert(indefinite.end(), depth, 0xff);
  Reader ri(indefinite);
  EXPECT_TRUE(ri.skip().has_value());
  EXPECT_TRUE(ri.at_end());
}

TEST(CborUuid, ExactlySixteenBytes) {
  const auto id = unhex("50 00112233445566778899aabbccddeeff");
  {
    Reader r(id);
    auto u = rpc_wire::cbor::uuid::decode(r);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->bytes[0], 0x00);
    EXPECT_EQ(u->bytes[15], 0xff);
    std::vector<std::uint8_t> out;
    Writer w(out);
    rpc_wire::cbor::uuid::encode(w, *u);
    EXPECT_EQ(out, id);
  }
  const DecodeError length{DecodeErrorKind::Message, DecodeError::npos, 0, "UUID must be 16 bytes"};
  // Lengths 15, 17 and 0 all give the same fixed error with no position.
  for (const char* bad : {"4f 00112233445566778899aabbccddee", "51 00112233445566778899aabbccddeeff00", "40"}) {
    Input in_r(bad);
    Reader& r = in_r.r;
    EXPECT_EQ(rpc_wire::cbor::uuid::decode(r).error(), length) << bad;
    EXPECT_EQ(rpc_wire::to_string(length), "UUID must be 16 bytes");
  }
  Input in_tagged("d8 25 50 00112233445566778899aabbccddeeff");
    Reader& tagged = in_tagged.r;
  // A tagged byte string is refused as the wrong type; decode does not look through tags.
  EXPECT_EQ(rpc_wire::cbor::uuid::decode(tagged).error().kind, DecodeErrorKind::WrongType);

  Input in_null("f6");
    Reader& null = in_null.r;
  EXPECT_EQ(rpc_wire::cbor::uuid::option::decode(null).value(), std::nullopt);
  Reader present(id);
  EXPECT_TRUE(rpc_wire::cbor::uuid::option::decode(present).value().has_value());
  Input in_undefined("f7");
    Reader& undefined = in_undefined.r;
  // undefined is not null, so it goes on to the byte-string read and fails there.
  EXPECT_EQ(rpc_wire::cbor::uuid::option::decode(undefined).error().kind, DecodeErrorKind::WrongType);
  std::vector<std::uint8_t> out;
  Writer w(out);
  rpc_wire::cbor::uuid::option::encode(w, std::nullopt);
  EXPECT_EQ(tohex(out), "f6");
}

// Text fields take only strict UTF-8, whichever path (ASCII or not) the
// reader takes.
TEST(CborReader, TextIsStrictUtf8) {
  // These include the largest 3-byte code point, the last below the surrogates, and U+10FFFF. The
  // last case is 16 ASCII bytes, which take the 8-byte path, followed by a multibyte character.
  const char* valid[] = {"", "41", "c2a9", "e282ac", "f09f9880", "efbfbf", "f48fbfbf", "ed9fbf",
                         "4142434445464748494a4b4c4d4e4f50e282ac"};
  const char* invalid[] = {
      "80",        "bf",       "c0af",     "c1bf",     // continuation alone, overlong 2-byte
      "e080af",    "f08080af",                         // overlong 3- and 4-byte
      "eda080",    "edbfbf",                           // surrogates
      "f4908080",  "f5808080", "ff",                   // above U+10FFFF, invalid leads
      "c2",        "e282",     "f09f98",               // truncated
      "c241",      "e24182",                           // bad continuation
      "41424344454647484980",                          // invalid byte after ASCII
  };
  // Wraps the raw bytes as a text item, so invalid sequences reach the reader unchanged.
  auto as_text = [](const char* hex) {
    auto body = unhex(hex);
    std::vector<std::uint8_t> item;
    Writer w(item);
    w.text(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    return item;
  };
  for (const char* v : valid) {
    const auto item = as_text(v);
    Reader r(item);
    EXPECT_TRUE(r.text().has_value()) << v;
  }
  for (const char* v : invalid) {
    const auto item = as_text(v);
    Reader r(item);
    // The error has position 0, the start of the text item, whichever byte was bad. The last
    // invalid case has eight ASCII bytes that pass the fast path, then the ninth and the stray
    // 0x80 go byte by byte.
    EXPECT_EQ(r.text().error(), (DecodeError{DecodeErrorKind::InvalidUtf8, 0, 0, {}})) << v;
  }
}

}  // namespace
