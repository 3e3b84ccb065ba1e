#pragma once
// The synchronous module's runner: one call runs to completion on the
// Client's runtime while the calling Python thread waits with the
// interpreter lock released. On the main thread the wait looks at pending
// signals now and then, so that Ctrl-C (or any handler that raises) ends the
// call with the handler's exception; the operation is cancelled and the
// Client stays usable.
#include "native_classes.hpp"
#include "outcome.hpp"
#include "python.hpp"

#include <chrono>

namespace vessa_sdk_py {

// How often a waiting main thread takes the lock to run signal handlers.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{50};

PyObject* run_blocking(const Shared& shared, Op op, tracing::CallTracing tracing);

}  // namespace vessa_sdk_py
