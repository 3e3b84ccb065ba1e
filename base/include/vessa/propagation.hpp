#pragma once
// Trace-context hook: the context a span carries and the process-wide
// text-map propagator that writes it into outgoing requests. The host process
// installs a propagator if it wants one; the default writes nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vessa_log {

// The W3C-shaped identity of a span. All-zero ids mean "no context".
struct TraceContext {
  std::array<std::uint8_t, 16> trace_id{};
  std::array<std::uint8_t, 8> span_id{};
  std::uint8_t trace_flags = 0;
  std::string trace_state;

  [[nodiscard]] bool is_valid() const noexcept;
};

// Receives the headers a propagator wants written.
class Injector {
 public:
  virtual void set(std::string_view key, std::string_view value) = 0;

 protected:
  ~Injector() = default;
};

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  virtual void inject(const TraceContext& context, Injector& injector) const = 0;
};

// Replaces the process-wide propagator (exclusive lock); nullptr restores the
// no-op default.
void set_text_map_propagator(std::shared_ptr<const TextMapPropagator> propagator);

// The installed propagator, or the no-op default, taken under a shared lock so
// that concurrent requests never wait for each other.
std::shared_ptr<const TextMapPropagator> text_map_propagator();

}  // namespace vessa_log
