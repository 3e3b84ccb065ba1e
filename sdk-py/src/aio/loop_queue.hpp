#pragma once
// One event loop's queue of finished calls.
//
// A call finishes on whatever thread the runtime ran it on. Its outcome is
// queued here as a plain value; only the call that finds no hand-over
// scheduled takes the interpreter lock, to schedule one `drain` on the loop
// with the loop's thread-safe call. `drain` then runs on the loop's thread
// and resolves every queued future at once, so a burst of completions costs
// the loop one wake-up. When the loop is closed (or gone), what is queued is
// dropped.
#include "outcome.hpp"
#include "python.hpp"

namespace vessa_sdk_py::aio {

// Creates the queue type; with the lock held, once per module.
bool init_loop_queue_type();

// The running loop's queue (a new reference), created on first use; nullptr
// with RuntimeError set outside a running loop. `loop` receives the running
// loop (a new reference) as well.
PyObject* queue_for_running_loop(PyObject** loop);

// One finished call. The references to `future` and `queue` (and the
// span of `tracing`) are owned; they are released with the lock held (or
// leaked once the interpreter exits).
struct Finished {
  PyObject* future;
  PyObject* queue;
  Outcome outcome;
  Shared shared;  // the new branch's Client; let go of without the lock
  tracing::CallTracing tracing;  // finished once the future has its result
};

// From any thread, without the lock.
void hand_over(Finished finished);

}  // namespace vessa_sdk_py::aio
