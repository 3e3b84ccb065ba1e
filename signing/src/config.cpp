/*
 * Maps Behavior values to and from their settings names through one shared table.
 */
#include "vessa_signing/config.hpp"

#include <array>
#include <utility>

namespace vessa_signing::config {
namespace {

constexpr std::array<std::pair<Behavior, std::string_view>, 4> kNames{{
    {Behavior::Drop, "drop"},
    {Behavior::Keep, "keep"},
    {Behavior::Own, "own"},
    {Behavior::Force, "force"},
}};

}  // namespace

std::optional<Behavior> behavior_from_name(std::string_view name) noexcept {
  for (const auto& [behavior, text] : kNames) {
    // The match is case-sensitive, so "Keep" yields nullopt.
    if (text == name) return behavior;
  }
  return std::nullopt;
}

std::string_view behavior_name(Behavior behavior) noexcept {
  for (const auto& [b, text] : kNames) {
    if (b == behavior) return text;
  }
  // Reached only for a value outside the table, such as one cast from an integer; the result is an
  // empty view.
  return {};
}

}  // namespace vessa_signing::config
