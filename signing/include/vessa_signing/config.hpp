#pragma once
// The `signing` table of the user settings file. This SDK validates and
// carries it; nothing here acts on it.
#include <optional>
#include <string>
#include <string_view>

namespace vessa_signing::config {

enum class Behavior { Drop, Keep, Own, Force };

// Exact lower-case names: "drop", "keep", "own", "force".
std::optional<Behavior> behavior_from_name(std::string_view name) noexcept;
std::string_view behavior_name(Behavior behavior) noexcept;

struct Ssh {
  std::optional<std::string> allowed_signers;
  std::optional<std::string> revocation_list;
  std::string program;
  friend bool operator==(const Ssh&, const Ssh&) = default;
};

// Default-constructed: the values used when the table is absent.
struct Config {
  std::string backend;
  std::optional<std::string> key;
  Behavior sign = Behavior::Keep;
  Ssh ssh;
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace vessa_signing::config
