#pragma once
// The bridge that hands the SDK's log events to Python's `logging`: the
// Python half (log_queue.hpp holds the native half).
//
// Events may come from any thread, most of them without the interpreter lock
// (calls wait with it released; the runtime's workers never hold it), so the
// sink never takes the lock itself: it queues a copy and a delivery thread,
// or the next calling thread that holds the lock, hands the queue over.
// Effective levels are cached per logger and re-read whenever `logging`
// clears its own cache, so a level nobody handles stops at the facade's
// atomic check, as without a sink.
#include "log_queue.hpp"
#include "python.hpp"

namespace vessa_sdk_py::log_sink {

// Connects the sink to `vessa_sdk._log_bridge` once the program has
// imported `logging`: called at import and again where a Client or a call
// starts, so records flow from the first call after logging is imported.
// With the lock held; false with an exception set.
bool install();

// Delivers what is queued; with the lock held. Keeps any pending exception.
void flush();

// Delivers the records this thread's own work queued (acting_for()), the
// others are left to the delivery thread; with the lock held, which it
// releases while it waits for records already in flight.
void flush_own();

// The same in two halves, for a caller that is about to retake the lock:
// take without it, deliver with it. Keeps any pending exception.
std::deque<Record> take_own();
void deliver(const std::deque<Record>& records);

}  // namespace vessa_sdk_py::log_sink
