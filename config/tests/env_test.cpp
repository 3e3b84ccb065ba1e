/*
 * Checks how environment variables are parsed and applied over Settings, inside ConfigSandbox so
 * that only the variables each test sets are visible. Each case also checks the log: a valid value
 * produces no events, and an invalid one exactly one warning carrying the value.
 */
#include "config_fixture.hpp"
#include "vessa/log_capture.hpp"
#include "vessa_config/env.hpp"
#include "vessa_config/load.hpp"

namespace vessa_config::test {
namespace {

using Env = ConfigSandbox;
using vessa_log::Level;

// These texts must match the messages in env.cpp word for word, since the tests compare them
// exactly.
constexpr std::string_view kBoolWarning = "invalid boolean value (expected 1/0, true/false, yes/no), ignoring";
constexpr std::string_view kCountWarning = "invalid VESSA_WORKTREE_CACHE_COUNT (expected integer), ignoring";
constexpr std::string_view kLocationWarning = "invalid VESSA_WORKTREE_LOCATION (expected 'git' or 'xdg'), ignoring";

TEST_F(Env, ParseBool) {
  struct Case {
    std::string value;
    std::optional<bool> result;
    std::optional<std::string> warned_value;  // the `value` field of the warning
  };
  // Values are neither trimmed nor defaulted: " true", "true " and "" are all invalid and warned
  // about, and the warned value is the lower-cased text, "Maybe" becoming "maybe".
  const Case cases[] = {
      {"1", true, {}},      {"true", true, {}},   {"YES", true, {}},    {"On", true, {}},
      {"0", false, {}},     {"FALSE", false, {}}, {"nO", false, {}},    {"off", false, {}},
      {" true", {}, " true"}, {"true ", {}, "true "}, {"", {}, ""},     {"2", {}, "2"},
      {"Maybe", {}, "maybe"},
      // Full Unicode lower-casing: one-to-many and word-final mappings.
      {"\xc3\x84\xce\xa3\xce\x91\xce\xa3", {}, "\xc3\xa4\xcf\x83\xce\xb1\xcf\x82"},  // ÄΣΑΣ -> äσας
      {"ON\xc4\xb0", {}, "oni\xcc\x87"},                                              // ONİ -> oni̇
  };
  for (const Case& c : cases) {
    set("VESSA_WORKTREE", c.value);
    // Created inside the loop so that each case is checked against the events of its own call
    // only.
    vessa_log::ScopedCapture capture;
    EXPECT_EQ(env::parse_bool("VESSA_WORKTREE"), c.result) << c.value;
    const auto events = capture.events();
    if (!c.warned_value) {
      EXPECT_TRUE(events.empty()) << c.value;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.value;
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].target, "vessa_config::env");
    EXPECT_EQ(events[0].message, kBoolWarning);
    EXPECT_EQ(events[0].field("var"), "VESSA_WORKTREE");
    EXPECT_EQ(events[0].field("value"), c.warned_value) << c.value;
  }
}

// A lone byte 0xFF is never valid UTF-8, so every variable set below reads as unset: the settings
// equal the untouched ones and nothing is logged.
TEST_F(Env, UnsetOrNonUtf8IsAbsentWithoutWarning) {
  vessa_log::ScopedCapture capture;
  EXPECT_EQ(env::parse_bool("VESSA_WORKTREE"), std::nullopt);
  set("VESSA_WORKTREE", "\xff");
  set("VESSA_WORKTREE_CACHE_COUNT", "\xff");
  set("VESSA_WORKTREE_LOCATION", "\xff");
  set("VESSA_TOKEN", "\xff");
  Settings settings;
  settings.token = "kept";
  env::apply_overrides(settings);
  // Comparing the whole Settings shows that no other field, the server included, was touched.
  EXPECT_EQ(settings, [] {
    Settings s;
    s.token = "kept";
    return s;
  }());
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(Env, CacheCount) {
  struct Case {
    std::string value;
    std::optional<std::uint32_t> count;  // absent: warned and left at 5
  };
  // The Worktree default of 5 is expected whenever parsing fails. A single '+' and leading zeros
  // are accepted; whitespace, '-', a second '+', hex, values above 4294967295 and non-ASCII digits
  // are not.
  const Case cases[] = {
      {"7", 7},   {"+7", 7},    {"0", 0},          {"007", 7},          {"4294967295", 4294967295u},
      {"-1", {}}, {"7 ", {}},   {" 7", {}},        {"4294967296", {}},  {"99999999999999999999", {}},
      {"", {}},   {"+", {}},    {"++7", {}},       {"0x10", {}},        {"\xd9\xa3", {}},  // Arabic-Indic three
  };
  for (const Case& c : cases) {
    set("VESSA_WORKTREE_CACHE_COUNT", c.value);
    vessa_log::ScopedCapture capture;
    Settings settings;
    env::apply_overrides(settings);
    EXPECT_EQ(settings.worktree.cache_count, c.count.value_or(5)) << c.value;
    const auto events = capture.events();
    if (c.count) {
      EXPECT_TRUE(events.empty()) << c.value;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.value;
      EXPECT_EQ(events[0].message, kCountWarning);
      // Unlike the boolean and location warnings, this one carries the raw value, not a
      // lower-cased one.
      EXPECT_EQ(events[0].field("value"), c.value);  // exactly as given
    }
  }
}

TEST_F(Env, Location) {
  struct Case {
    std::string value;
    WorktreeLocation location;
    std::optional<std::string> warned_value;
  };
  // Matching goes through full lower-casing, so "XDG" matches, while the İ case turns into i plus
  // a combining dot and so matches neither name.
  const Case cases[] = {
      {"git", WorktreeLocation::Git, {}},
      {"XDG", WorktreeLocation::Xdg, {}},
      {"Bogus", WorktreeLocation::Xdg, "bogus"},
      {"", WorktreeLocation::Xdg, ""},
      {"G\xc4\xb0T", WorktreeLocation::Xdg, "gi\xcc\x87t"},  // İ never folds to a plain i
  };
  for (const Case& c : cases) {
    set("VESSA_WORKTREE_LOCATION", c.value);
    vessa_log::ScopedCapture capture;
    Settings settings;
    // Starting from Xdg makes the "git" case show a real change, and shows that a rejected value
    // leaves the field as it was.
    settings.worktree.location = WorktreeLocation::Xdg;
    env::apply_overrides(settings);
    EXPECT_EQ(settings.worktree.location, c.location) << c.value;
    const auto events = capture.events();
    if (c.warned_value) {
      ASSERT_EQ(events.size(), 1u) << c.value;
      EXPECT_EQ(events[0].message, kLocationWarning);
      EXPECT_EQ(events[0].field("value"), c.warned_value);
    } else {
      EXPECT_TRUE(events.empty()) << c.value;
    }
  }
}

// Covers the overrides that need at most boolean parsing; location and cache count have their own
// tests above.
TEST_F(Env, OverridesEveryField) {
  set("VESSA_WORKTREE", "yes");
  set("VESSA_WORKTREE_AUTO_CLEANUP", "off");
  set("VESSA_WORKTREE_COW", "1");
  set("VESSA_SERVER", "https://env");
  set("VESSA_TOKEN", "env-token");
  Settings settings;
  env::apply_overrides(settings);
  EXPECT_TRUE(settings.worktree.enabled);
  EXPECT_FALSE(settings.worktree.auto_cleanup);
  EXPECT_TRUE(settings.worktree.cow_cache.enabled);
  EXPECT_EQ(settings.server, "https://env");
  EXPECT_EQ(settings.token, "env-token");
}

// An empty server or token is skipped silently, unlike an empty boolean, which is warned about as
// invalid.
TEST_F(Env, EmptyServerAndTokenAreIgnored) {
  set("VESSA_SERVER", "");
  set("VESSA_TOKEN", "");
  Settings settings;
  settings.server = "https://file";
  settings.token = "file";
  env::apply_overrides(settings);
  EXPECT_EQ(settings.server, "https://file");
  EXPECT_EQ(settings.token, "file");
}

}  // namespace
}  // namespace vessa_config::test
