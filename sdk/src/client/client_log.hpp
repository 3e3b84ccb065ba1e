#pragma once
// Events of the SDK client, all under one target. Human-readable progress
// travels in the "activity" field rather than in the message.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vessa/log.hpp"

namespace vessa_sdk::client_log {

inline constexpr std::string_view kTarget = "vessa_sdk::client";
using vessa_log::Level;

inline bool enabled(Level level) noexcept { return vessa_log::enabled(level); }

// `span` is made current for the event, so that it belongs to its RPC even
// though coroutines never keep a span entered across a suspension.
void activity(Level level, std::string_view text, const vessa_log::Span& span = {},
              std::optional<vessa_log::Field> extra = std::nullopt);
void message(Level level, std::string_view text, const vessa_log::Span& span = {},
             std::optional<vessa_log::Field> extra = std::nullopt);

// A resolver error as a developer wants to see it: category, code and text.
std::string debug_render(const std::error_code& error);

}  // namespace vessa_sdk::client_log
