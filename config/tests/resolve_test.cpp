/*
 * Checks how the effective server and token are chosen. It covers the config path derived from
 * XDG_CONFIG_HOME, HOME or the password database, and profile selection within Settings. A
 * precedence table layers the user file, the machine file, VESSA_TOKEN and VESSA_SERVER, and
 * explicit arguments through resolve(). Each scenario clears both files and both variables before
 * writing its own, so rows do not leak into each other. Unusable user files are skipped without
 * logging, while an invalid VESSA_WORKTREE warns again on every resolution.
 */
#include <pwd.h>

#include "config_fixture.hpp"
#include "vessa/log_capture.hpp"
#include "vessa_config/load.hpp"
#include "vessa_config/resolve.hpp"
#include "vessa_config/server.hpp"

namespace vessa_config::test {
namespace {

using Resolve = ConfigSandbox;

TEST(DefaultUrl, IsSchemeAndHostOnly) {
  const std::string url = server::default_url();
  ASSERT_TRUE(url.starts_with("https://"));
  const std::string_view host = std::string_view(url).substr(8);
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find_first_of("/:?#"), std::string_view::npos);
}

TEST_F(Resolve, SettingsPath) {
  EXPECT_EQ(paths::global(), root_ / "xdg" / "vessa" / "config.toml");

  set("XDG_CONFIG_HOME", "");
  // An empty or relative XDG_CONFIG_HOME is used as given, producing a relative path, rather than
  // being ignored.
  EXPECT_EQ(paths::global(), std::filesystem::path("vessa/config.toml"));

  set("XDG_CONFIG_HOME", "rel");
  EXPECT_EQ(paths::global(), std::filesystem::path("rel/vessa/config.toml"));

  set("XDG_CONFIG_HOME", "\xff");  // not Unicode: falls through to HOME
  EXPECT_EQ(paths::global(), root_ / "home" / ".config" / "vessa" / "config.toml");

  ::unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset, the path is built from HOME plus .config.
  EXPECT_EQ(paths::global(), root_ / "home" / ".config" / "vessa" / "config.toml");

  set("HOME", "");
  // An empty HOME falls back to the password database entry. The check only runs when that entry
  // has a non-empty home directory.
  const passwd* user = ::getpwuid(::getuid());
  if (user != nullptr && user->pw_dir != nullptr && *user->pw_dir != '\0') {
    EXPECT_EQ(paths::global(), std::filesystem::path(user->pw_dir) / ".config" / "vessa" / "config.toml");
  }
}

TEST_F(Resolve, ProfileSelection) {
  Settings s;
  s.token = "top";
  s.server = "https://top";
  s.profiles["default"] = {"d", "https://d"};
  s.profiles["work"] = {std::nullopt, "https://w"};

  // With no name passed and no default_profile set, the profile named "default" is chosen.
  EXPECT_EQ(s.resolve_profile(std::nullopt), (ResolvedProfile{"default", "https://d", "d"}));
  EXPECT_EQ(s.resolve_profile("work"), (ResolvedProfile{"work", "https://w", std::nullopt}));
  // Profile names are case-sensitive. "Work" matches nothing, so it resolves to the top-level
  // server and token but keeps the requested name.
  EXPECT_EQ(s.resolve_profile("Work"), (ResolvedProfile{"Work", "https://top", "top"}));
  s.default_profile = "work";
  // default_profile applies only when no name is passed; an explicit name still wins.
  EXPECT_EQ(s.resolve_profile(std::nullopt).name, "work");
  EXPECT_EQ(s.resolve_profile("default").name, "default");
  s.default_profile = "missing";
  // A default_profile that names no profile resolves like an unknown name: the top-level values
  // under that name.
  EXPECT_EQ(s.resolve_profile(std::nullopt), (ResolvedProfile{"missing", "https://top", "top"}));
}

// One row of the precedence table: the inputs (both file texts, environment variables and the two
// arguments) and the server and token expected from resolve().
struct Scenario {
  const char* name;
  std::string user;     // empty: no user file
  std::string machine;  // empty: no machine file
  std::vector<std::pair<const char*, const char*>> env;
  std::optional<std::string> token_arg;
  std::optional<std::string> server_arg;
  std::string server;  // "" stands for the default endpoint
  std::optional<std::string> token;
};

// The rows pin the order arguments, then environment, then machine file, then user file, then
// defaults. A selected profile replaces the top-level pair entirely instead of filling its gaps.
// Empty strings depend on the source: an empty token in a file counts as set, while an empty
// server anywhere, an empty env token and empty arguments are skipped. A broken user file is
// discarded, but a machine file is dropped only for wrong types.
TEST_F(Resolve, PrecedenceTable) {
  const Scenario scenarios[] = {
      {"nothing anywhere", "", "", {}, {}, {}, "", std::nullopt},
      {"top-level token", "token = \"u\"", "", {}, {}, {}, "", "u"},
      {"top-level token and server", "token = \"u\"\nserver = \"https://u\"", "", {}, {}, {}, "https://u", "u"},
      {"missing default profile falls back to the top level",
       "default_profile = \"nope\"\ntoken = \"u\"\nserver = \"https://u\"\n[profiles.other]\ntoken = \"o\"",
       "", {}, {}, {}, "https://u", "u"},
      {"profile does not inherit the server",
       "token = \"u\"\nserver = \"https://u\"\n[profiles.default]\ntoken = \"p\"", "", {}, {}, {}, "", "p"},
      {"profile does not inherit the token",
       "token = \"u\"\n[profiles.default]\nserver = \"https://p\"", "", {}, {}, {}, "https://p", std::nullopt},
      {"default_profile selects", "default_profile = \"w\"\n[profiles.w]\ntoken = \"w\"", "", {}, {}, {}, "", "w"},
      {"invalid worktree table discards the file", "token = \"u\"\n[worktree]\nenabled = true", "", {}, {}, {}, "",
       std::nullopt},
      {"misspelt key discards the user file", "tokn = \"x\"\ntoken = \"u\"", "", {}, {}, {}, "", std::nullopt},
      {"misspelt key is ignored in the machine file", "", "tokn = \"x\"\ntoken = \"m\"", {}, {}, {}, "", "m"},
      {"machine beats user", "token = \"u\"\nserver = \"https://u\"", "token = \"m\"\nserver = \"https://m\"", {},
       {}, {}, "https://m", "m"},
      {"empty profile token is present", "token = \"u\"\n[profiles.default]\ntoken = \"\"", "", {}, {}, {}, "", ""},
      {"empty machine token is present", "token = \"u\"", "token = \"\"", {}, {}, {}, "", ""},
      {"empty machine server keeps the earlier one", "server = \"https://u\"", "server = \"\"", {}, {}, {},
       "https://u", std::nullopt},
      {"empty user server keeps the default", "server = \"\"\ntoken = \"u\"", "", {}, {}, {}, "", "u"},
      {"empty env token leaves the file token", "token = \"u\"", "", {{"VESSA_TOKEN", ""}}, {}, {}, "", "u"},
      {"empty env token does not replace an empty file token", "", "token = \"\"", {{"VESSA_TOKEN", ""}}, {}, {},
       "", ""},
      {"env beats machine and user", "token = \"u\"", "token = \"m\"\nserver = \"https://m\"",
       {{"VESSA_TOKEN", "e"}, {"VESSA_SERVER", "https://e"}}, {}, {}, "https://e", "e"},
      {"non-UTF-8 env is skipped", "", "token = \"m\"", {{"VESSA_TOKEN", "\xff"}, {"VESSA_SERVER", "\xfe"}}, {}, {},
       "", "m"},
      {"arguments beat everything", "token = \"u\"", "token = \"m\"",
       {{"VESSA_TOKEN", "e"}, {"VESSA_SERVER", "https://e"}}, "a", "https://a", "https://a", "a"},
      {"empty arguments are ignored", "", "", {{"VESSA_TOKEN", "e"}}, "", "", "", "e"},
      {"machine wrong type ignores the whole machine file", "token = \"u\"", "token = \"m\"\nserver = 1", {}, {}, {},
       "", "u"},
      {"values are not trimmed", "token = \" u \"", "", {{"VESSA_SERVER", " https://e "}}, {}, {}, " https://e ",
       " u "},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // std::filesystem::remove returns false instead of throwing when the file is absent, so both
    // files can be cleared unconditionally.
    std::filesystem::remove(user_path());
    std::filesystem::remove(machine_path());
    for (const char* var : {"VESSA_TOKEN", "VESSA_SERVER"}) ::unsetenv(var);
    if (!s.user.empty()) write_user(s.user);
    if (!s.machine.empty()) write_machine(s.machine);
    for (const auto& [var, value] : s.env) set(var, value);

    const Resolution r = resolve(s.token_arg, s.server_arg);
    // A row's empty server stands for server::default_url(), substituted here rather than spelled
    // out in each row.
    EXPECT_EQ(r.server, s.server.empty() ? server::default_url() : s.server);
    EXPECT_EQ(r.token, s.token);
  }
}

TEST_F(Resolve, UnusableUserFilesAreSkippedSilently) {
  // A directory in place of the user file cannot be read. resolve() skips it silently, so the
  // machine server still applies and VESSA_WORKTREE=bad produces no event.
  write_machine("server = \"https://m\"");
  set("VESSA_WORKTREE", "bad");
  std::filesystem::create_directory(user_path());
  vessa_log::ScopedCapture capture;
  EXPECT_EQ(resolve("t", {}).server, "https://m");
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(Resolve, WorktreeWarningsRepeatOnEveryResolution) {
  set("VESSA_WORKTREE", "2");
  vessa_log::ScopedCapture capture;
  resolve("t", {});
  resolve("t", {});
  const auto events = capture.events();
  // Warnings are not deduplicated. Two resolutions give exactly two events, each under target
  // vessa_config::env and naming the variable and its value; no user file is needed for the
  // override to be checked.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.target, "vessa_config::env");
    EXPECT_EQ(e.field("var"), "VESSA_WORKTREE");
    EXPECT_EQ(e.field("value"), "2");
  }
}

}  // namespace
}  // namespace vessa_config::test
