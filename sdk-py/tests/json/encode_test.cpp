#include "vessa_sdk_py/json/encode.hpp"

#include <gtest/gtest.h>

#include "vessa/utf8.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using vessa_sdk_py::json::Array;
using vessa_sdk_py::json::encode;
using vessa_sdk_py::json::Object;
using vessa_sdk_py::json::Value;

std::string text(const Value& v) {
  auto r = encode(v);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r.value_or("<error>");
}

TEST(Encode, Scalars) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(0), "0"},
      {Value(-1), "-1"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::uint32_t{420}), "420"},
      {Value(std::int32_t{-2147483647 - 1}), "-2147483648"},
      {Value(""), "\"\""},
      {Value(Array{}), "[]"},
      {Value(Object{}), "{}"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(text(value), want);
}

TEST(Encode, StringEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},
      {"/ and DEL \x7f", "\"/ and DEL \x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\"\n\xc3\xa9", "\"\\\"\\n\xc3\xa9\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text(Value(in)), want) << in;
}

// Long strings are scanned a word at a time: a byte to escape must be found
// wherever it sits in a word, and next to others in the same word.
TEST(Encode, EscapesAnywhereInALongString) {
  const std::vector<std::pair<char, std::string>> specials = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\0', "\\u0000"}, {'\x1f', "\\u001f"}, {'\n', "\\n"}};
  const std::string filler = "abcdefgh\xc3\xa9ijklmnopqrstuvw";  // one letter non-ASCII
  for (const auto& [c, escaped] : specials) {
    for (std::size_t at = 0; at < filler.size(); ++at) {
      std::string in = filler, want = filler;
      in[at] = c;
      want.replace(at, 1, escaped);
      if (!vessa_base::is_valid_utf8(in)) continue;  // replaced half of the two-byte letter
      EXPECT_EQ(text(Value(in + in)), "\"" + want + want + "\"") << at;
    }
  }

  // Long enough to be escaped in several steps, with letters cut at step ends.
  std::string in, want = "\"";
  for (int i = 0; i < 5000; ++i) {
    in += "\xc3\xa9\x01\"x";
    want += "\xc3\xa9\\u0001\\\"x";
  }
  EXPECT_EQ(text(Value(in)), want + "\"");
}

TEST(Encode, AcceptsUtf8AtEveryRangeBoundary) {
  for (std::string s : {"\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
                        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_EQ(text(Value(s)), "\"" + s + "\"");
  }
}

TEST(Encode, RejectsInvalidUtf8) {
  const std::vector<std::string> cases = {
      "\x80",                    // lone continuation byte
      "ab\xc0\x80",              // overlong NUL
      "\xc1\xbf",                // overlong ASCII
      "x\xe0\x9f\xbf",           // overlong three-byte form
      "\xed\xa0\x80",            // UTF-16 surrogate
      "\xf0\x8f\xbf\xbf",        // overlong four-byte form
      "\xf4\x90\x80\x80",        // above U+10FFFF
      "\xf5\x80\x80\x80",        // lead byte never valid
      "\xff",
      "ok \xe2\x82",             // sequence cut at the end
      "\xe2\x82x",               // sequence cut by ASCII
      "\xc3\xa9\xc3",
  };
  for (const auto& in : cases) {
    auto r = encode(Value(in));
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().message, "string is not valid UTF-8");
  }
}

TEST(Encode, InvalidUtf8InsideContainersFailsTheWholeDocument) {
  Object inner;
  inner.insert_or_assign("bad", Value("\xff"));
  Array doc;
  doc.push_back(Value(1));
  doc.push_back(Value(std::move(inner)));
  auto r = encode(Value(std::move(doc)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "string is not valid UTF-8");

  Object bad_key;
  bad_key.insert_or_assign("k\xc3", Value());
  r = encode(Value(std::move(bad_key)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "object key is not valid UTF-8");
}

TEST(Encode, ObjectKeysInAscendingByteOrderWhateverTheInsertionOrder) {
  Object o;
  for (const char* k : {"\xc3\xa9", "b", "aa", "Z", "a", "_", "a\x7f", "1"}) {
    o.insert_or_assign(k, Value(1));
  }
  // Upper case before "_" before lower case; a prefix before its extensions;
  // non-ASCII after all of ASCII, compared as unsigned bytes.
  EXPECT_EQ(text(Value(std::move(o))),
            "{\"1\":1,\"Z\":1,\"_\":1,\"a\":1,\"aa\":1,\"a\x7f\":1,\"b\":1,\"\xc3\xa9\":1}");
}

TEST(Encode, ReassigningAKeyReplacesItsValue) {
  Object o;
  o.insert_or_assign("b", Value(1));
  o.insert_or_assign("a", Value(2));
  o.insert_or_assign("b", Value("x"));
  o.insert_or_assign("a", Value());
  EXPECT_EQ(o.size(), 2u);
  EXPECT_EQ(text(Value(std::move(o))), R"({"a":null,"b":"x"})");
}

TEST(Encode, NestedValuesAreCompact) {
  Object leaf;
  leaf.insert_or_assign("k\"ey", Value(nullptr));
  Array items;
  items.push_back(Value(-5));
  items.push_back(Value(std::move(leaf)));
  items.push_back(Value(Array{}));
  items.push_back(Value(Object{}));
  Object root;
  root.insert_or_assign("z", Value(false));
  root.insert_or_assign("items", Value(std::move(items)));
  EXPECT_EQ(text(Value(std::move(root))), R"({"items":[-5,{"k\"ey":null},[],{}],"z":false})");
}

}  // namespace
