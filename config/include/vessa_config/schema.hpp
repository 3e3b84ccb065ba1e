#pragma once
// Typed view of the settings files. The decoding rules (strict for the user
// file, lenient for the machine file) live in load.cpp.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_signing/config.hpp"

namespace vessa_config {

enum class WorktreeLocation { Git, Xdg };

// Default-constructed: the values used when the table is absent.
struct CowCache {
  bool enabled = false;
  std::vector<std::string> directories{"target", "node_modules", ".build", "dist", "vendor", "__pycache__", ".venv"};
  std::vector<std::string> skip_patterns{
      "target/*/incremental",   "target/*/incremental/**", "target/*/deps/*.exe", "target/*/examples",
      "target/*/examples/**",   "target/doc",              "target/doc/**",       "node_modules/.cache",
      "node_modules/.cache/**", "node_modules/.vite",      "node_modules/.vite/**", "**/__pycache__",
      "**/*.pyc",               "**/.DS_Store",            "**/Thumbs.db"};

  static CowCache default_() { return {}; }
  friend bool operator==(const CowCache&, const CowCache&) = default;
};

// Default-constructed: the values used when the table is absent.
struct Worktree {
  bool enabled = false;
  WorktreeLocation location = WorktreeLocation::Git;
  bool auto_cleanup = true;
  std::uint32_t cache_count = 5;
  CowCache cow_cache;
  friend bool operator==(const Worktree&, const Worktree&) = default;
};

struct Profile {
  std::optional<std::string> token;
  std::string server;  // the default endpoint when the key is absent
  friend bool operator==(const Profile&, const Profile&) = default;
};

struct ResolvedProfile {
  std::string name;
  std::string server;
  std::optional<std::string> token;
  friend bool operator==(const ResolvedProfile&, const ResolvedProfile&) = default;
};

// The user settings file. Default-constructed it is what a missing file
// stands for: note the empty `server`, unlike a file without the key.
struct Settings {
  std::optional<std::string> token;
  std::string server;
  std::optional<std::string> default_profile;
  std::map<std::string, Profile, std::less<>> profiles;
  std::optional<std::string> branch_prefix;
  Worktree worktree;
  vessa_signing::config::Config signing;

  // A profile never inherits from the top level; an unknown name falls back
  // to the top-level token and server.
  [[nodiscard]] ResolvedProfile resolve_profile(std::optional<std::string_view> name) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// "/etc/vessa/config.toml": only these keys are read, all others ignored.
struct MachineConfig {
  std::optional<std::string> token;
  std::optional<std::string> server;
};

}  // namespace vessa_config
