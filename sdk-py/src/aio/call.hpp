#pragma once
// The asyncio module's runner: a call is spawned on its Client's runtime, on
// a strand of its own, and completes a future of the running event loop
// through that loop's queue. What the Python method returns is a Call:
// awaitable (it waits for the future) and cancellable.
#include "native_classes.hpp"
#include "outcome.hpp"
#include "python.hpp"

namespace vessa_sdk_py::aio {

bool init_call_type();
PyTypeObject* call_type();

PyObject* run_async(const Shared& shared, Op op, tracing::CallTracing tracing);

}  // namespace vessa_sdk_py::aio
