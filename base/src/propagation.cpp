#include "vessa/propagation.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "vessa/fork_safe.hpp"

namespace vessa_log {
namespace {

class NoopPropagator final : public TextMapPropagator {
 public:
  void inject(const TraceContext&, Injector&) const override {}
};

const std::shared_ptr<const TextMapPropagator>& noop() {
  static const std::shared_ptr<const TextMapPropagator> instance = std::make_shared<NoopPropagator>();
  return instance;
}

vessa_base::ForkSafeSharedMutex propagator_mutex;
std::shared_ptr<const TextMapPropagator> propagator;  // guarded by propagator_mutex

}  // namespace

bool TraceContext::is_valid() const noexcept {
  const auto nonzero = [](std::uint8_t b) { return b != 0; };
  return std::ranges::any_of(trace_id, nonzero) && std::ranges::any_of(span_id, nonzero);
}

void set_text_map_propagator(std::shared_ptr<const TextMapPropagator> next) {
  std::unique_lock lock(propagator_mutex);
  propagator.swap(next);  // the previous one goes after the lock
}

std::shared_ptr<const TextMapPropagator> text_map_propagator() {
  std::shared_lock lock(propagator_mutex);
  return propagator ? propagator : noop();
}

}  // namespace vessa_log
