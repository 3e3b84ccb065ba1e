/*
 * Writes SDK client events under the one target, each only after its level is found enabled, so a
 * disabled level neither enters the span nor builds any fields.
 */
#include "client_log.hpp"

namespace vessa_sdk::client_log {

void activity(Level level, std::string_view text, const vessa_log::Span& span,
              std::optional<vessa_log::Field> extra) {
  if (!vessa_log::enabled(level)) return;
  auto entered = span.enter();
  // The text goes in the activity field and the event message stays empty; message() below does
  // the opposite and puts the text in the message.
  const vessa_log::Field field("activity", text);
  if (extra) {
    vessa_log::event(level, kTarget, "", {field, *extra});
  } else {
    vessa_log::event(level, kTarget, "", {field});
  }
}

void message(Level level, std::string_view text, const vessa_log::Span& span,
             std::optional<vessa_log::Field> extra) {
  if (!vessa_log::enabled(level)) return;
  auto entered = span.enter();
  if (extra) {
    vessa_log::event(level, kTarget, text, {*extra});
  } else {
    vessa_log::event(level, kTarget, text);
  }
}

// Renders the category name, a colon, the numeric value, and then the message in parentheses, e.g.
// "system:2 (...)".
std::string debug_render(const std::error_code& error) {
  return std::string(error.category().name()) + ":" + std::to_string(error.value()) + " (" + error.message() + ")";
}

}  // namespace vessa_sdk::client_log
