/*
 * Checks is_valid_utf8 on valid text and on each rejection rule. Also round-trips code points of
 * every encoded length, including U+10FFFF, through append_utf8 and decode_utf8_at.
 */
#include "vessa/utf8.hpp"

#include <gtest/gtest.h>

namespace vessa_base {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Cases sit on each boundary the validator checks. The embedded NUL is valid because the view
  // carries its length.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
      {"\xc0\xaf", false},              // overlong '/'
      {"\xe0\x80\xaf", false},          // overlong
      {"\xed\xa0\x80", false},          // surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xe2\x82", false},              // truncated
      {"\x80", false},                  // lone continuation
      {"a\xc3(", false},                // bad continuation
      {std::string_view("a\0b", 3), true},
  };
  // PrintToString shows the bytes escaped when a case fails.
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, DecodeAndEncodeRoundTrip) {
  for (char32_t cp : {U'\x41', U'\xE9', U'\x20AC', U'\x1F600', U'\x10FFFF'}) {
    std::string text;
    append_utf8(text, cp);
    ASSERT_TRUE(is_valid_utf8(text));
    const CodePoint decoded = decode_utf8_at(text, 0);
    EXPECT_EQ(decoded.value, cp);
    // The decoded length must equal the number of bytes append_utf8 wrote.
    EXPECT_EQ(decoded.length, text.size());
  }
}

}  // namespace
}  // namespace vessa_base
