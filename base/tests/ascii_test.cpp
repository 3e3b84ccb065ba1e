#include "vessa/ascii.hpp"

#include <gtest/gtest.h>

namespace vessa_base {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"HTTPS", "https", true},
      {"", "", true},
      {"ab", "abc", false},
      {"@[`{", "`{@[", false},  // neighbours of A-Z and a-z are not letters
      {"\xc4\xb0", "\xc4\xb1", false},  // İ and ı stay distinct bytes
      {"\xdd", "\xfd", false},  // Latin-5 İ/ı: a single-byte locale would fold these
      {"I", "\xfd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, LoweredLeavesOtherBytes) {
  EXPECT_EQ(ascii_lowered("Content-TYPE @[`{ \xc9\xdd\xc4\xb0 I"), "content-type @[`{ \xc9\xdd\xc4\xb0 i");
}

}  // namespace
}  // namespace vessa_base
