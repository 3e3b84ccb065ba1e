/*
 * Keeps one replaceable sink and its level in a process-wide slot, mirrors that level in the
 * relaxed `detail::threshold` atomic, and tracks each thread's current span in a thread-local
 * pointer. `enabled()` reads only the atomic; `dispatch_event` and `open_span` then copy the slot
 * under a shared lock and check again, because the atomic may lag a concurrent change. `set_sink`
 * and `set_min_level` write the slot and the atomic together under the exclusive lock. A span is a
 * shared `SpanData` whose deleter reports the close, and `Span::enter` swaps it into the
 * thread-local pointer until its `Entered` guard ends.
 */
#include "vessa/log.hpp"

#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "vessa/fork_safe.hpp"
#include "vessa/process_wide.hpp"

namespace vessa_log {
namespace {

// One past Error (5, with Error at 4), so no level compares at or above it and `enabled()` is
// false for every level.
constexpr std::uint8_t kOff = static_cast<std::uint8_t>(Level::Error) + 1;

struct Installed {
  std::shared_ptr<Sink> sink;
  std::uint8_t min_level = kOff;  // lowest level passed to the sink
};

struct SinkSlot {
  // Held only to copy or replace `installed`: a child forked while an
  // emitting thread held it can still replace the sink.
  vessa_base::ForkSafeSharedMutex mutex;
  Installed installed;  // guarded by mutex
};

SinkSlot& sink_slot() { return vessa_base::process_wide<SinkSlot>(); }

thread_local std::shared_ptr<const SpanData> current;

// Returns a copy, so the sink is called after the lock is gone, and a concurrent `set_sink` cannot
// destroy it while a call is still running.
Installed load_installed() {
  SinkSlot& slot = sink_slot();
  std::shared_lock lock(slot.mutex);
  return slot.installed;
}

template <class T>
std::string number_text(T value) {
  // Large enough for any of these values: an int64 or uint64 takes at most 20 characters, and a
  // double's shortest round-trip form at most 24.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

}  // namespace

namespace detail {
std::atomic<std::uint8_t> threshold{kOff};

void dispatch_event(Level level, std::string_view target, std::string_view message,
                    std::initializer_list<Field> fields) {
  // The atomic read in `enabled()` can be stale, so the copied slot decides whether the event is
  // delivered.
  const Installed in = load_installed();
  if (!in.sink || static_cast<std::uint8_t>(level) < in.min_level) return;
  in.sink->on_event(Event{level, target, message, std::span<const Field>(fields.begin(), fields.size()),
                          current.get()});
}
}  // namespace detail

std::string_view to_string(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "UNKNOWN";
}

OwnedValue::OwnedValue(const FieldValue& value) : value_(value) {
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    text_.assign(*text);
    // Only the alternative is kept, as a marker, with an empty view. A copied `OwnedValue` then
    // never points into another value's `text_`; `view()` rebuilds the view from its own `text_`.
    value_ = std::string_view{};
  }
}

FieldValue OwnedValue::view() const noexcept {
  if (std::holds_alternative<std::string_view>(value_)) return std::string_view(text_);
  return value_;
}

OwnedField to_owned(const Field& field) { return OwnedField{std::string(field.name), OwnedValue(field.value)}; }

std::string to_string(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return number_text(v);
        }
      },
      value);
}

std::string to_string(const OwnedValue& value) { return to_string(value.view()); }

void set_sink(std::shared_ptr<Sink> sink, Level min_level) {
  Installed previous;  // let go after the lock: a sink's destructor may do anything
  SinkSlot& slot = sink_slot();
  std::unique_lock lock(slot.mutex);
  // Without a sink the threshold is kOff, whatever `min_level` asks for.
  const std::uint8_t threshold = sink ? static_cast<std::uint8_t>(min_level) : kOff;
  previous = std::exchange(slot.installed, Installed{std::move(sink), threshold});
  // Written under the same exclusive lock as the slot, so the last writer leaves the atomic and
  // the slot agreeing.
  detail::threshold.store(threshold, std::memory_order_relaxed);
}

void set_min_level(std::optional<Level> min_level) {
  SinkSlot& slot = sink_slot();
  std::unique_lock lock(slot.mutex);
  // Example: `set_min_level(Level::Warn)` with no sink installed leaves everything off, at kOff.
  const std::uint8_t threshold = slot.installed.sink && min_level ? static_cast<std::uint8_t>(*min_level) : kOff;
  slot.installed.min_level = threshold;
  detail::threshold.store(threshold, std::memory_order_relaxed);
}

Span open_span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields,
               std::initializer_list<Field> event_fields) {
  Installed in = load_installed();
  if (!in.sink || static_cast<std::uint8_t>(level) < in.min_level) return Span{};

  // The parent is the thread's current span, held by shared pointer, so it stays alive as long as
  // any child does.
  auto* data = new SpanData{level, std::string(target), std::string(name), {}, current, {}};
  data->fields.reserve(fields.size());
  for (const Field& f : fields) data->fields.push_back(to_owned(f));
  for (const Field& f : event_fields) data->event_fields.push_back(to_owned(f));
  // Called while `data` can still be changed, so a tracing sink can fill in `context`.
  in.sink->on_span_open(*data);
  // The close goes to the sink that saw the open, even if it was replaced since.
  std::shared_ptr<const SpanData> shared(data, [sink = std::move(in.sink)](const SpanData* d) {
    // Runs when the last holder goes: a `Span`, an `Entered`'s saved previous span, a child's
    // parent pointer, or the thread-local current.
    sink->on_span_close(*d);
    delete d;
  });
  return Span(std::move(shared));
}

// With no span entered this is a disabled span.
Span current_span() { return Span(current); }

TraceContext Span::context() const { return data_ ? data_->context : TraceContext{}; }

Entered Span::enter() const {
  Entered guard;
  // A disabled span yields an inactive guard, and its destructor leaves `current` alone.
  if (!data_) return guard;
  guard.active_ = true;
  // Guards restore in reverse order: entering A and then B makes B current, with A kept in B's
  // guard; ending B's guard makes A current again.
  guard.previous_ = std::exchange(current, data_);
  return guard;
}

Entered::Entered(Entered&& other) noexcept
    : active_(std::exchange(other.active_, false)), previous_(std::move(other.previous_)) {}

Entered::~Entered() {
  if (active_) current = std::move(previous_);
}

}  // namespace vessa_log
