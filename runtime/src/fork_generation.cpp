#include "vessa_runtime/fork_generation.hpp"

#include <pthread.h>

#include <atomic>

namespace vessa_runtime {
namespace {
std::atomic<std::uint64_t> g_generation{0};

void on_fork_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

std::uint64_t fork_generation() noexcept {
  // Registers the hook on first use, so that a child forked after any
  // runtime was started counts.
  static const bool registered = (pthread_atfork(nullptr, nullptr, &on_fork_child), true);
  (void)registered;
  return g_generation.load(std::memory_order_relaxed);
}

}  // namespace vessa_runtime
