/*
 * Checks that HeaderMap matches names case-insensitively and keeps insertion order. It also checks
 * that names with spaces, colons, non-token bytes or no characters are rejected, as are values
 * containing line breaks or NUL, with an Other error that leaves the map empty.
 */
#include "vessa_http/header_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using vessa_http::HeaderMap;
using vessa_http::HttpError;

TEST(HeaderMap, SetReplacesCaseInsensitivelyAndKeepsOrder) {
  HeaderMap h;
  ASSERT_TRUE(h.set("Content-Type", "a"));
  ASSERT_TRUE(h.append("x-one", "1"));
  ASSERT_TRUE(h.append("X-One", "2"));
  ASSERT_TRUE(h.set("authorization", "b"));
  ASSERT_TRUE(h.set("X-ONE", "3"));
  ASSERT_TRUE(h.set("content-type", "c"));
  // A set keeps the first entry's spelling and position and drops the later same-name entries, so
  // the two appended x-one values collapse to a single "3" ahead of authorization.
  std::vector<std::pair<std::string, std::string>> got(h.begin(), h.end());
  std::vector<std::pair<std::string, std::string>> want{
      {"Content-Type", "c"}, {"x-one", "3"}, {"authorization", "b"}};
  EXPECT_EQ(got, want);
  ASSERT_NE(h.get("CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*h.get("CONTENT-TYPE"), "c");
  EXPECT_EQ(h.get("missing"), nullptr);
}

TEST(HeaderMap, RejectsInvalidNamesAndValuesAsOtherErrors) {
  struct Case {
    std::string name, value;
  };
  const std::vector<Case> bad{
      {"Authorization", "Bearer abc\ndef"},
      {"Authorization", "Bearer abc\r\nx-injected: 1"},
      {"x-nul", std::string("a\0b", 3)},
      {"bad name", "v"},
      {"bad:name", "v"},
      {"caf\xe9", "v"},  // a Latin-1 letter is no token character, whatever the locale
      {"", "v"},
  };
  for (const auto& c : bad) {
    HeaderMap h;
    auto set = h.set(c.name, c.value);
    auto app = h.append(c.name, c.value);
    ASSERT_FALSE(set) << c.name;
    ASSERT_FALSE(app) << c.name;
    EXPECT_EQ(set.error().kind, HttpError::Kind::Other);
    EXPECT_TRUE(h.empty());
  }
  HeaderMap ok;
  // Tab, space and bytes above 0x7f are accepted in values, though not in names.
  EXPECT_TRUE(ok.set("x-tab-and-unicode", "a\tb \xc3\xa9"));
}
