/*
 * Exercises load_strict_toml, load_global and load_machine against files written by the
 * ConfigSandbox fixture. A full user file decodes into every Settings table, and an empty one
 * yields the defaults. Each schema violation or unusable file rejects the whole file with a
 * ParseToml or ReadFile error that names its path. The machine file is read leniently: unknown
 * keys pass, but wrong types do not. Environment overrides apply when the user file loads or is
 * absent, and an invalid file logs no override warnings.
 */
#include <sys/stat.h>

#include "config_fixture.hpp"
#include "vessa/log_capture.hpp"
#include "vessa_config/load.hpp"
#include "vessa_config/server.hpp"

namespace vessa_config::test {
namespace {

using Load = ConfigSandbox;

// A [worktree] table with every key set. The schema cases below derive failures by removing or
// replacing single lines of it, so each key must appear once, on its own line.
constexpr std::string_view kFullWorktree = R"(
[worktree]
enabled = true
location = "xdg"
auto_cleanup = false
cache_count = 4294967295
[worktree.cow_cache]
enabled = true
directories = ["a"]
skip_patterns = []
)";

// A [signing] table with every key set, used the same way as kFullWorktree: whole here, and with
// one line changed in the failing cases.
constexpr std::string_view kFullSigning = R"(
[signing]
backend = "ssh"
key = "k"
sign = "force"
[signing.ssh]
program = "ssh-keygen"
revocation_list = "r"
)";

TEST_F(Load, DecodesEveryTable) {
  // Top-level keys, one ordinary profile and one whose quoted name contains a space, followed by
  // both full tables, all in one user file.
  write_user(std::string(R"(
token = "t"
server = "https://s"
default_profile = "work"
branch_prefix = "me/"
[profiles.work]
token = "w"
[profiles."two words"]
server = "https://two"
)") + std::string(kFullWorktree) + std::string(kFullSigning));

  auto settings = load_strict_toml<Settings>(user_path());
  ASSERT_TRUE(settings) << settings.error().index();
  EXPECT_EQ(settings->token, "t");
  EXPECT_EQ(settings->server, "https://s");
  EXPECT_EQ(settings->default_profile, "work");
  EXPECT_EQ(settings->branch_prefix, "me/");
  // A profile that sets only token gets server::default_url() as its server, while a profile
  // without token keeps it nullopt, so the two fields default differently.
  EXPECT_EQ(settings->profiles.at("work"), (Profile{"w", server::default_url()}));
  EXPECT_EQ(settings->profiles.at("two words"), (Profile{std::nullopt, "https://two"}));

  Worktree worktree;
  worktree.enabled = true;
  worktree.location = WorktreeLocation::Xdg;
  worktree.auto_cleanup = false;
  // 4294967295 is the largest cache_count accepted; -1 and 4294967296 are rejected in
  // SchemaViolationsRejectTheWholeFile.
  worktree.cache_count = 4294967295u;
  worktree.cow_cache = CowCache{true, {"a"}, {}};
  EXPECT_EQ(settings->worktree, worktree);

  vessa_signing::config::Config signing;
  signing.backend = "ssh";
  signing.key = "k";
  signing.sign = vessa_signing::config::Behavior::Force;
  // The brace initialiser leaves its first member unset, then takes revocation_list, then program,
  // which is not the order the keys appear in the TOML.
  signing.ssh = {std::nullopt, "r", "ssh-keygen"};
  EXPECT_EQ(settings->signing, signing);
}

TEST_F(Load, AbsentKeysTakeTheirDefaults) {
  // An empty file is valid TOML with every key absent.
  write_user("");
  auto settings = load_strict_toml<Settings>(user_path());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->token, std::nullopt);
  // In a present file, an absent server becomes server::default_url(). Compare the missing-file
  // test below, where it stays empty.
  EXPECT_EQ(settings->server, server::default_url());
  EXPECT_EQ(settings->worktree, Worktree{});
  EXPECT_EQ(settings->signing, vessa_signing::config::Config{});

  // The built-in cache lists are pinned by their counts (7 and 15) and by their first and last
  // entries, so adding, removing or reordering an entry fails here.
  const CowCache cow = CowCache::default_();
  EXPECT_FALSE(cow.enabled);
  ASSERT_EQ(cow.directories.size(), 7u);
  EXPECT_EQ(cow.directories.front(), "target");
  EXPECT_EQ(cow.directories.back(), ".venv");
  ASSERT_EQ(cow.skip_patterns.size(), 15u);
  EXPECT_EQ(cow.skip_patterns.front(), "target/*/incremental");
  EXPECT_EQ(cow.skip_patterns.back(), "**/Thumbs.db");
}

TEST_F(Load, SchemaViolationsRejectTheWholeFile) {
  const std::string worktree(kFullWorktree);
  const std::string signing(kFullSigning);
  // Removes the first occurrence of `line`. The line must be present, because erase at npos throws
  // std::out_of_range.
  const auto without = [](std::string text, std::string_view line) {
    text.erase(text.find(line), line.size());
    return text;
  };
  // Each case breaks one rule: an unknown or misspelt key, an unknown key in a profile, a wrong
  // type, a required worktree or signing key removed, cache_count out of range or not an integer,
  // an enum value in the wrong case, a non-string in a string array, an unknown key appended to
  // the last sub-table, or the whole [signing.ssh] table missing.
  const std::string cases[] = {
      "tokne = \"t\"",
      "token = 1",
      "server = true",
      "[profiles.p]\ntoken = \"x\"\nregion = \"r\"",
      "[profiles]\np = \"not a table\"",
      "profiles = 3",
      "[worktree]\nenabled = true",
      without(worktree, "auto_cleanup = false\n"),
      without(worktree, "skip_patterns = []\n"),
      [&] { std::string s = worktree; s.replace(s.find("4294967295"), 10, "-1"); return s; }(),
      [&] { std::string s = worktree; s.replace(s.find("4294967295"), 10, "4294967296"); return s; }(),
      [&] { std::string s = worktree; s.replace(s.find("4294967295"), 10, "5.0"); return s; }(),
      [&] { std::string s = worktree; s.replace(s.find("\"xdg\""), 5, "\"XDG\""); return s; }(),
      [&] { std::string s = worktree; s.replace(s.find("[\"a\"]"), 5, "[\"a\", 1]"); return s; }(),
      worktree + "extra = 1\n",
      without(signing, "program = \"ssh-keygen\"\n"),
      without(signing, "backend = \"ssh\"\n"),
      [&] { std::string s = signing; s.replace(s.find("\"force\""), 7, "\"Force\""); return s; }(),
      without(signing, "[signing.ssh]\nprogram = \"ssh-keygen\"\nrevocation_list = \"r\"\n"),
      signing + "user = \"x\"\n",
  };
  for (const std::string& text : cases) {
    // A valid default_profile line precedes each case so the test can check that the error message
    // never echoes the file's values.
    write_user("default_profile = \"secret-token\"\n" + text);
    auto settings = load_strict_toml<Settings>(user_path());
    ASSERT_FALSE(settings) << text;
    // Schema violations share the ParseToml alternative with syntax errors, and the error carries
    // the file's path.
    ASSERT_TRUE(std::holds_alternative<load_error::ParseToml>(settings.error())) << text;
    const auto& error = std::get<load_error::ParseToml>(settings.error());
    EXPECT_EQ(error.path, user_path());
    EXPECT_EQ(error.message.find("secret-token"), std::string::npos) << error.message;
  }
}

TEST_F(Load, UnusableFilesAreReadErrors) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string toml_error;  // empty: a ReadFile error is expected
  };
  // The first six cases are not readable text or not regular files and expect ReadFile: a
  // directory, invalid UTF-8, binary bytes, a file over 2 MiB (2u << 20 = 2097152 characters), a
  // FIFO, and a symlink to a device. The last two are text that fails TOML parsing.
  const Case cases[] = {
      {"directory", [](const auto& p) { std::filesystem::create_directory(p); }, ""},
      {"not utf-8", [](const auto& p) { write(p, "token = \"\xff\xfe\"\n"); }, ""},
      {"binary", [](const auto& p) { write(p, std::string("\x7f" "ELF\0\0\x01\xc3", 8)); }, ""},
      {"huge", [](const auto& p) { write(p, "# " + std::string(2u << 20, 'x') + "\n"); }, ""},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ""},
      {"device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, ""},
      {"not toml", [](const auto& p) { write(p, "token = = secret-token\n"); }, "x"},
      {"duplicate key", [](const auto& p) { write(p, "token = \"a\"\ntoken = \"b\"\n"); }, "x"},
  };
  for (const Case& c : cases) {
    // &c - cases is the element's index. It gives each case its own file under root_, so a
    // directory or FIFO left by one case does not collide with the next.
    const auto path = root_ / ("case-" + std::to_string(&c - cases));
    c.make(path);
    auto settings = load_strict_toml<Settings>(path);
    ASSERT_FALSE(settings) << c.name;
    if (c.toml_error.empty()) {
      ASSERT_TRUE(std::holds_alternative<load_error::ReadFile>(settings.error())) << c.name;
      EXPECT_EQ(std::get<load_error::ReadFile>(settings.error()).path, path);
    } else {
      ASSERT_TRUE(std::holds_alternative<load_error::ParseToml>(settings.error())) << c.name;
      EXPECT_EQ(std::get<load_error::ParseToml>(settings.error()).message.find("secret"), std::string::npos);
    }
  }
}

TEST_F(Load, UnreadableFileIsAReadError) {
  // Permission bits do not stop root, so an unreadable file cannot be produced when running as
  // root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_user("token = \"t\"\n");
  // With every permission bit cleared, the file still exists but cannot be opened. That is a
  // ReadFile error, not the missing-file fallback.
  std::filesystem::permissions(user_path(), std::filesystem::perms::none);
  auto settings = load_global();
  ASSERT_FALSE(settings);
  EXPECT_TRUE(std::holds_alternative<load_error::ReadFile>(settings.error()));
}

TEST_F(Load, MissingFileOrBrokenLinkGivesDefaultsWithOverrides) {
  set("VESSA_TOKEN", "env");
  auto missing = load_global();
  ASSERT_TRUE(missing);
  // A missing file yields default-constructed Settings, whose server is empty. A present file
  // without server gets server::default_url() instead.
  EXPECT_EQ(missing->server, "");  // unlike a file without `server`
  EXPECT_EQ(missing->token, "env");
  EXPECT_TRUE(missing->profiles.empty());

  // A symlink to a nonexistent target counts as missing, not as a read error.
  std::filesystem::create_symlink(root_ / "nowhere", user_path());
  auto dangling = load_global();
  ASSERT_TRUE(dangling);
  EXPECT_EQ(dangling->token, "env");
}

TEST_F(Load, InvalidFileSkipsOverridesAndTheirWarnings) {
  set("VESSA_WORKTREE", "maybe");
  // This worktree table lacks required keys, so loading fails before VESSA_WORKTREE=maybe is
  // looked at. The capture proves nothing was logged about that value.
  write_user("[worktree]\nenabled = true\n");
  vessa_log::ScopedCapture capture;
  EXPECT_FALSE(load_global());
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(Load, MachineFileIgnoresUnknownKeysButNotWrongTypes) {
  // An unknown top-level key and an unknown table are both accepted in the machine file.
  write_machine("token = \"m\"\nunknown = 1\n[extra]\nx = 2\n");
  auto machine = load_machine();
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->token, "m");
  // The machine file's server stays nullopt when absent; it gets no default here.
  EXPECT_EQ(machine->server, std::nullopt);

  write_machine("token = \"m\"\nserver = 5\n");
  // A wrong type still rejects the machine file.
  EXPECT_FALSE(load_machine());
  std::filesystem::remove(machine_path());
  // Unlike load_global, a missing machine file is a failure rather than defaults.
  EXPECT_FALSE(load_machine());
}

}  // namespace
}  // namespace vessa_config::test
