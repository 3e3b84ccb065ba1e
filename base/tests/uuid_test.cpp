/*
 * Tests parse_uuid on every accepted form and each failure message, the byte order of parsed text,
 * and the version bits, variant bits and ordering of generated UUIDs. to_string output serves as
 * the reference form.
 */
#include "vessa/uuid.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace vessa_base {
namespace {

// The lower-case hyphenated form that to_string produces.
constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(ParseUuid, AcceptsEveryFormInEitherCase) {
  // Digit case is free in every form, but the urn prefix must be lower case.
  for (std::string_view text : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E5504410B1426F9247BB680E5FE0C8",
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10B1-426f-9247-bb680e5fe0C8",
       }) {
    auto id = parse_uuid(text);
    ASSERT_TRUE(id) << text << ": " << id.error().reason;
    EXPECT_EQ(to_string(*id), kCanonical) << text;
  }
}

TEST(ParseUuid, BytesFollowTextOrder) {
  auto id = parse_uuid("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(id);
  // Byte i holds i * 0x11: the text "33" at byte 3 gives 0x33.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(id->bytes[i], i * 0x11) << i;
}

TEST(ParseUuid, ReportsTheFirstProblem) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // "1-2-3" has two hyphens, hence 3 groups. A brace missing at the end leaves the text bare, so
  // '{' is reported at 1. In "ab\xc3\xa9cd" the two-byte character starts at byte 3.
  const Case cases[] = {
      {"not-a-uuid", "invalid character: found `n` at 1"},
      {"1234", "invalid length: expected length 32 for simple format, found 4"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: expected length 32 for simple format, found 33"},
      {"1-2-3", "invalid group count: expected 5, found 3"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f9-247-bb680e5fe0c8", "invalid group length in group 2: expected 4, found 5"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      // Wrapper characters count in positions and not in group lengths.
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}", "invalid group length in group 4: expected 12, found 13"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 45"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 1"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 1"},
      // Positions are in UTF-8 bytes and the whole character is shown.
      {"ab\xc3\xa9" "cd", "invalid character: found `\xc3\xa9` at 3"},
      {"\xc3\xa9\xe2\x82\xac!", "invalid character: found `\xc3\xa9` at 1"},
      {"abc\xff", "non-UTF8 input"},
      {"\xed\xa0\x80", "non-UTF8 input"},
  };
  for (const Case& c : cases) {
    auto id = parse_uuid(c.text);
    // ASSERT stops the loop at an unexpected success, before error() is read from a value that
    // holds no error.
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().reason, c.reason) << c.text;
  }
}

TEST(NewUuid, Version4HasVersionAndVariantBits) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = new_v4();
    EXPECT_EQ(id.version(), 4u);
    // The variant's top two bits must be 10.
    EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
    EXPECT_TRUE(parse_uuid(to_string(id)));
    seen.insert(id);
  }
  // 64 draws with no duplicate.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(NewUuid, Version7CarriesTheMillisecondsBigEndian) {
  std::array<std::uint8_t, 10> random;
  random.fill(0xFF);
  const Uuid id = make_v7(0x0123456789ABull, random);
  // Bytes 0 to 5 hold the milliseconds. With all-FF random bytes, byte 6 becomes 0x7F and byte 8
  // becomes 0xBF.
  EXPECT_EQ(to_string(id), "01234567-89ab-7fff-bfff-ffffffffffff");
}

TEST(NewUuid, Version7SortsByMillisecondWhateverTheRandomBits) {
  std::array<std::uint8_t, 10> high;
  high.fill(0xFF);
  const std::array<std::uint8_t, 10> low{};
  // The timestamp in the leading bytes outweighs any random bytes. Text order matches byte order
  // because lower-case hex digits sort in ASCII as their values do.
  EXPECT_LT(make_v7(1'700'000'000'000, high), make_v7(1'700'000'000'001, low));
  EXPECT_LT(to_string(make_v7(1'700'000'000'000, high)), to_string(make_v7(1'700'000'000'001, low)));
}

TEST(NewUuid, Version7GeneratedInLaterMillisecondsSortsLater) {
  using namespace std::chrono;
  const auto millis = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()); };
  const Uuid first = new_v7();
  const auto start = millis();
  // Busy-waits until at least 2 ms after start, so second falls in a later millisecond than first
  // wherever first fell.
  while (millis() <= start + 1ms) {
  }
  const Uuid second = new_v7();
  EXPECT_EQ(first.version(), 7u);
  EXPECT_EQ(second.bytes[8] & 0xC0, 0x80);
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace vessa_base
