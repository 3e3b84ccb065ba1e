/*
 * Gives each configuration test a private environment and file tree under a fresh directory in
 * /tmp. SetUp saves and clears every listed variable, then points HOME and XDG_CONFIG_HOME into
 * the sandbox and the machine path at its etc directory; TearDown undoes each step, so tests see
 * no outside settings and leave none behind.
 */
#pragma once
// A sandbox for configuration tests: a temporary HOME and XDG_CONFIG_HOME,
// every variable the module reads under control, and the machine-wide file
// redirected into the sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "vessa_config/paths.hpp"

namespace vessa_config::test {

class ConfigSandbox : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {
      "HOME",         "XDG_CONFIG_HOME",          "VESSA_TOKEN",
      "VESSA_SERVER", "VESSA_WORKTREE",           "VESSA_WORKTREE_LOCATION",
      "VESSA_WORKTREE_AUTO_CLEANUP",              "VESSA_WORKTREE_CACHE_COUNT",
      "VESSA_WORKTREE_COW",
  };

  void SetUp() override {
    for (const char* var : kVars) {
      // Only variables that were set are saved, so TearDown can tell them from unset ones and
      // unset those again.
      if (const char* v = std::getenv(var)) saved_[var] = v;
      ::unsetenv(var);
    }
    char tmpl[] = "/tmp/vessa-config-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and creates the directory; on failure ASSERT_NE stops
    // SetUp here.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "xdg" / "vessa");
    std::filesystem::create_directories(root_ / "etc");
    set("HOME", (root_ / "home").string());
    set("XDG_CONFIG_HOME", (root_ / "xdg").string());
    testing::set_machine_config_path(machine_path());
  }

  void TearDown() override {
    testing::set_machine_config_path(std::nullopt);
    for (const char* var : kVars) {
      if (auto it = saved_.find(var); it != saved_.end()) {
        ::setenv(var, it->second.c_str(), 1);
      } else {
        ::unsetenv(var);
      }
    }
    std::error_code ec;
    // The error code keeps a failed removal from throwing during teardown.
    std::filesystem::remove_all(root_, ec);
  }

  static void set(const char* var, const std::string& value) { ::setenv(var, value.c_str(), 1); }

  // Matches the path paths::global builds from XDG_CONFIG_HOME, so a file written here is the one
  // load_global reads.
  std::filesystem::path user_path() const { return root_ / "xdg" / "vessa" / "config.toml"; }
  std::filesystem::path machine_path() const { return root_ / "etc" / "config.toml"; }

  static void write(const std::filesystem::path& path, std::string_view content) {
    // Opened in binary mode and truncated, so the bytes arrive exactly as given and an existing
    // file is replaced.
    std::ofstream(path, std::ios::binary) << content;
  }
  void write_user(std::string_view content) const { write(user_path(), content); }
  void write_machine(std::string_view content) const { write(machine_path(), content); }

  std::filesystem::path root_;

 private:
  std::map<std::string, std::string> saved_;
};

}  // namespace vessa_config::test
