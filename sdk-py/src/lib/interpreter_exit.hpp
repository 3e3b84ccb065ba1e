#pragma once
// Interpreter exit, as threads other than the exiting one see it. Its atexit
// hooks run first; from then on the interpreter ends any other thread that
// asks for the lock, on 3.10 to 3.13 by pthread_exit, whose unwinding runs our
// destructors on a thread that does not hold the lock. What such a thread
// owns is left to the process's end instead.
#include "python.hpp"

#include <atomic>

namespace vessa_sdk_py::interpreter_exit {

namespace detail {
// The thread that runs the exit, from its first atexit hook on; 0 before.
// Each extension module keeps its own copy, set by its own hook.
extern std::atomic<unsigned long> exiting_thread;
}  // namespace detail

// Whether the calling thread may release a reference it owns: false only on
// a thread the exiting interpreter may be unwinding.
inline bool may_release() noexcept {
  const unsigned long exiting = detail::exiting_thread.load(std::memory_order_acquire);
  return exiting == 0 || exiting == PyThread_get_thread_ident();
}

// With the lock held: registers the atexit hook once, which marks the exit
// and then runs `then`, the first non-null one given. False, with an
// exception set, if the registration failed.
bool watch(void (*then)() = nullptr);

}  // namespace vessa_sdk_py::interpreter_exit
