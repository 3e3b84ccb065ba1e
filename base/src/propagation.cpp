/*
 * Holds the process-wide propagator and a no-op fallback in a never-destroyed slot guarded by a
 * fork-safe shared mutex. Replacing it takes the exclusive lock, and reading it takes the shared
 * lock and returns a shared pointer.
 */
#include "vessa/propagation.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "vessa/fork_safe.hpp"
#include "vessa/process_wide.hpp"

namespace vessa_log {
namespace {

class NoopPropagator final : public TextMapPropagator {
 public:
  void inject(const TraceContext&, Injector&) const override {}
};

struct PropagatorSlot {
  vessa_base::ForkSafeSharedMutex mutex;
  std::shared_ptr<const TextMapPropagator> installed;  // guarded by mutex
  // Made once with the slot, so `text_map_propagator()` never returns null.
  const std::shared_ptr<const TextMapPropagator> noop = std::make_shared<NoopPropagator>();
};

PropagatorSlot& propagator_slot() { return vessa_base::process_wide<PropagatorSlot>(); }

}  // namespace

bool TraceContext::is_valid() const noexcept {
  const auto nonzero = [](std::uint8_t b) { return b != 0; };
  // Valid only when both ids have a nonzero byte; an all-zero trace id with a set span id is still
  // invalid.
  return std::ranges::any_of(trace_id, nonzero) && std::ranges::any_of(span_id, nonzero);
}

void set_text_map_propagator(std::shared_ptr<const TextMapPropagator> next) {
  PropagatorSlot& slot = propagator_slot();
  std::unique_lock lock(slot.mutex);
  slot.installed.swap(next);  // the previous one goes after the lock
}

std::shared_ptr<const TextMapPropagator> text_map_propagator() {
  PropagatorSlot& slot = propagator_slot();
  std::shared_lock lock(slot.mutex);
  // Handing out a shared copy lets the caller use the propagator after the lock is gone, even if
  // another thread replaces it meanwhile.
  return slot.installed ? slot.installed : slot.noop;
}

}  // namespace vessa_log
