#pragma once
// Environment overrides of the user settings. Invalid worktree values are
// reported as WARN events with target "vessa_config::env" and ignored.
#include <optional>
#include <string_view>

#include "vessa_config/schema.hpp"

namespace vessa_config::env {

// "1", "true", "yes", "on" / "0", "false", "no", "off" after full Unicode
// lower-casing; absent when unset, not UTF-8, or anything else (with a warning).
std::optional<bool> parse_bool(std::string_view var);

// VESSA_WORKTREE, VESSA_WORKTREE_LOCATION, VESSA_WORKTREE_AUTO_CLEANUP,
// VESSA_WORKTREE_CACHE_COUNT, VESSA_WORKTREE_COW, VESSA_SERVER, VESSA_TOKEN.
void apply_overrides(Settings& settings);

}  // namespace vessa_config::env
