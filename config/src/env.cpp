/*
 * Reads worktree, server and token overrides from the environment and applies them on top of
 * already loaded Settings. Each variable is handled on its own: an unset or non-UTF-8 variable is
 * skipped silently, while a set but unparsable one logs a warning under one target and leaves its
 * field as it was. Boolean and location values are lower-cased with full Unicode rules before
 * matching, so "YES" and "Xdg" are accepted.
 */
#include "vessa_config/env.hpp"

#include <cstdint>

#include "lowercase.hpp"
#include "vessa/log.hpp"
#include "vessa_config/variables.hpp"

namespace vessa_config::env {
namespace {

constexpr std::string_view kTarget = "vessa_config::env";

// Optional single '+', then ASCII digits only, within u32.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void replace_if_non_empty(std::string_view var, std::string& target) {
  if (auto value = variables::utf8(var); value && !value->empty()) target = std::move(*value);
}

}  // namespace

std::optional<bool> parse_bool(std::string_view var) {
  const auto raw = variables::utf8(var);
  if (!raw) return std::nullopt;
  // The warning below reports this lower-cased text rather than the raw value, so "Maybe" is
  // logged as "maybe".
  const std::string value = detail::to_lower_full(*raw);
  if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
  if (value == "0" || value == "false" || value == "no" || value == "off") return false;
  vessa_log::event(vessa_log::Level::Warn, kTarget, "invalid boolean value (expected 1/0, true/false, yes/no), ignoring",
                   {{"var", var}, {"value", value}});
  return std::nullopt;
}

void apply_overrides(Settings& settings) {
  Worktree& worktree = settings.worktree;

  if (auto enabled = parse_bool("VESSA_WORKTREE")) worktree.enabled = *enabled;

  if (auto raw = variables::utf8("VESSA_WORKTREE_LOCATION")) {
    const std::string value = detail::to_lower_full(*raw);
    if (value == "git") {
      worktree.location = WorktreeLocation::Git;
    } else if (value == "xdg") {
      worktree.location = WorktreeLocation::Xdg;
    } else {
      vessa_log::event(vessa_log::Level::Warn, kTarget,
                       "invalid VESSA_WORKTREE_LOCATION (expected 'git' or 'xdg'), ignoring", {{"value", value}});
    }
  }

  if (auto cleanup = parse_bool("VESSA_WORKTREE_AUTO_CLEANUP")) worktree.auto_cleanup = *cleanup;

  if (auto raw = variables::utf8("VESSA_WORKTREE_CACHE_COUNT")) {
    if (auto count = parse_u32(*raw)) {
      worktree.cache_count = *count;
    } else {
      vessa_log::event(vessa_log::Level::Warn, kTarget, "invalid VESSA_WORKTREE_CACHE_COUNT (expected integer), ignoring",
                       {{"value", *raw}});
    }
  }

  if (auto cow = parse_bool("VESSA_WORKTREE_COW")) worktree.cow_cache.enabled = *cow;

  // Empty values are ignored, so an exported but empty variable never blanks out the server or
  // token from the file.
  replace_if_non_empty(variables::kServer, settings.server);
  if (auto token = variables::utf8(variables::kToken); token && !token->empty()) settings.token = std::move(*token);
}

}  // namespace vessa_config::env
