/*
 * Finds the user and machine settings files. The user path comes from XDG_CONFIG_HOME, else HOME,
 * else the password database entry of the real user id; the machine path is fixed unless a test
 * override, held behind a mutex, replaces it.
 */
#include "vessa_config/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "vessa/fork_safe.hpp"
#include "vessa_config/variables.hpp"

namespace vessa_config {
namespace {

vessa_base::ForkSafeMutex machine_override_mutex;
std::optional<std::filesystem::path> machine_override;  // guarded by machine_override_mutex

std::optional<std::string> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no size to suggest, hence the 4096-byte start.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // On ERANGE the buffer doubles until it reaches 1 MiB; a larger need then fails just like a
    // missing entry.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

}  // namespace

namespace paths {

std::expected<std::filesystem::path, LoadError> global() {
  if (auto xdg = variables::utf8("XDG_CONFIG_HOME")) {
    return std::filesystem::path(*xdg) / "vessa" / "config.toml";
  }
  std::optional<std::string> home = variables::raw("HOME");
  // An unset or empty HOME falls back to the database; HOME is taken as raw bytes, unlike
  // XDG_CONFIG_HOME, which must be valid UTF-8.
  if (!home || home->empty()) home = home_from_user_database();
  if (!home) return std::unexpected(LoadError{load_error::NoSettingsPath{}});
  return std::filesystem::path(*home) / ".config" / "vessa" / "config.toml";
}

std::filesystem::path machine() {
  std::lock_guard lock(machine_override_mutex);
  return machine_override.value_or("/etc/vessa/config.toml");
}

}  // namespace paths

namespace testing {

void set_machine_config_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(machine_override_mutex);
  machine_override = std::move(path);
}

}  // namespace testing
}  // namespace vessa_config
