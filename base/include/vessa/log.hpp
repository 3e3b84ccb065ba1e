#pragma once
// Structured logging facade: levels, targets, spans and events with named
// fields, delivered to one process-wide replaceable sink. Without a sink
// every span and event stops at a single relaxed atomic load.
//
//   vessa_log::event(vessa_log::Level::Info, "vessa_sdk::client", "",
//                    {{"activity", "Resolving host"}});
//   auto span = vessa_log::span(vessa_log::Level::Debug, "vessa_sdk::client", "rpc",
//                               {{"method", "get_vm"}});
//   auto entered = span.enter();
//
// Field values are borrowed for the duration of the call; compute costly
// values only under `if (vessa_log::enabled(level))`.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vessa/propagation.hpp"

namespace vessa_log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view to_string(Level level) noexcept;

using FieldValue = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  std::string_view name;
  FieldValue value;

  Field(std::string_view n, std::string_view v) noexcept : name(n), value(v) {}
  Field(std::string_view n, const char* v) noexcept : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, const std::string& v) noexcept : name(n), value(std::string_view(v)) {}
  template <std::signed_integral T>
  Field(std::string_view n, T v) noexcept : name(n), value(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Field(std::string_view n, T v) noexcept : name(n), value(static_cast<std::uint64_t>(v)) {}
  Field(std::string_view n, double v) noexcept : name(n), value(v) {}
  Field(std::string_view n, bool v) noexcept : name(n), value(v) {}
};

// A field value kept beyond the call that produced it (span fields,
// captures): text is copied, everything else kept as is.
class OwnedValue {
 public:
  OwnedValue(const FieldValue& value);  // NOLINT(google-explicit-constructor)
  // Borrowed view, valid while this value lives unchanged.
  [[nodiscard]] FieldValue view() const noexcept;
  friend bool operator==(const OwnedValue& a, const OwnedValue& b) { return a.view() == b.view(); }

 private:
  FieldValue value_;  // for text: an empty view, the content lives in text_
  std::string text_;
};

struct OwnedField {
  std::string name;
  OwnedValue value;
  friend bool operator==(const OwnedField&, const OwnedField&) = default;
};

OwnedField to_owned(const Field& field);
// Plain rendering: text as is, numbers in decimal, booleans as true/false.
std::string to_string(const FieldValue& value);
std::string to_string(const OwnedValue& value);

struct SpanData {
  Level level;
  std::string target;
  std::string name;
  std::vector<OwnedField> fields;
  std::shared_ptr<const SpanData> parent;  // the span current when this one opened
  TraceContext context;                    // filled in by the sink, if it traces
  // Not the span's own fields: what every event inside it should carry as
  // well (an RPC's request id), for sinks that turn events into records.
  std::vector<OwnedField> event_fields;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;  // may be empty when the text travels in a field
  std::span<const Field> fields;
  const SpanData* span;  // the thread's current span, or nullptr
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void on_event(const Event& event) = 0;
  // Called once when a span opens; a tracing sink attaches its context here.
  virtual void on_span_open(SpanData& span) { (void)span; }
  virtual void on_span_close(const SpanData& span) { (void)span; }
};

namespace detail {
// Lowest level that reaches the sink; above Error when there is none.
extern std::atomic<std::uint8_t> threshold;
void dispatch_event(Level level, std::string_view target, std::string_view message,
                    std::initializer_list<Field> fields);
}  // namespace detail

inline bool enabled(Level level) noexcept {
  return static_cast<std::uint8_t>(level) >= detail::threshold.load(std::memory_order_relaxed);
}

// Installs the process-wide sink with the lowest level it wants; nullptr
// removes it. Spans already open report their close to the sink that saw
// them open.
void set_sink(std::shared_ptr<Sink> sink, Level min_level = Level::Trace);

// Changes the lowest level that reaches the installed sink, keeping the sink;
// nullopt lets nothing through, so every span and event stops at the level
// check again. For sinks whose consumers change what they want over time.
void set_min_level(std::optional<Level> min_level);

inline void event(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  if (enabled(level)) detail::dispatch_event(level, target, message, fields);
}

class Span;

// Keeps a span current on this thread; restores the previous one when it
// ends. Must end on the thread that made it, so never hold one across a
// suspension point that may resume elsewhere.
class [[nodiscard]] Entered {
 public:
  Entered(Entered&& other) noexcept;
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  Entered& operator=(Entered&&) = delete;
  ~Entered();

 private:
  friend class Span;
  Entered() noexcept = default;
  bool active_ = false;
  std::shared_ptr<const SpanData> previous_;
};

// A handle on an open span; the span closes when its last handle goes.
// A default-constructed or filtered-out span is disabled and costs nothing.
class Span {
 public:
  Span() noexcept = default;

  [[nodiscard]] bool is_enabled() const noexcept { return data_ != nullptr; }
  [[nodiscard]] const SpanData* data() const noexcept { return data_.get(); }
  // The trace context the sink attached; empty for a disabled span.
  [[nodiscard]] TraceContext context() const;
  [[nodiscard]] Entered enter() const;

 private:
  friend Span open_span(Level, std::string_view, std::string_view, std::initializer_list<Field>,
                        std::initializer_list<Field>);
  friend Span current_span();
  explicit Span(std::shared_ptr<const SpanData> data) noexcept : data_(std::move(data)) {}
  std::shared_ptr<const SpanData> data_;
};

Span open_span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields,
               std::initializer_list<Field> event_fields = {});

inline Span span(Level level, std::string_view target, std::string_view name,
                 std::initializer_list<Field> fields = {}, std::initializer_list<Field> event_fields = {}) {
  if (!enabled(level)) return Span{};
  return open_span(level, target, name, fields, event_fields);
}

// The span entered most recently on this thread and not yet left.
Span current_span();

}  // namespace vessa_log
