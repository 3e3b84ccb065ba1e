#pragma once
// Trace context and client spans for programs that use OpenTelemetry.
//
// A call made while `opentelemetry` is imported asks the package's
// `_tracing` module, with the lock held and so in the caller's own context
// (for asyncio, the awaiting task's), for the headers its propagator writes
// and for a span. The call then runs on a view of its client that sends
// those headers with each request and records each RPC; once the call's
// result is known the span is finished from that record. Without
// OpenTelemetry imported a call pays one dictionary look-up.
#include "call_limit.hpp"
#include "native_classes.hpp"
#include "python.hpp"

#include "vessa_sdk/call_trace.hpp"

#include <memory>
#include <utility>

namespace vessa_sdk_py::tracing {

// What a call's span stands for: its one RPC, named after the RPC's method,
// or several RPCs under a span named after the call, one child span each.
enum class Rpcs { One, Several };

// One call's tracing and its view of the client (traced, or held to the
// call's own time limit). It owns that view, which the call's coroutines
// refer to, so it must live until the call completed. It
// holds a strong reference to the call's span, released with the lock held
// by finish() or release(); a completion dropped without running leaks it,
// like the future it holds. The rest may be let go of without the lock.
class CallTracing {
 public:
  CallTracing() = default;
  CallTracing(Shared view, std::shared_ptr<vessa_sdk::CallTrace> trace, PyObject* span)
      : view_(std::move(view)), trace_(std::move(trace)), span_(span) {}
  CallTracing(CallTracing&& other) noexcept
      : view_(std::move(other.view_)), trace_(std::move(other.trace_)), span_(std::exchange(other.span_, nullptr)) {}
  CallTracing& operator=(CallTracing&& other) noexcept {
    view_ = std::move(other.view_);
    trace_ = std::move(other.trace_);
    std::swap(span_, other.span_);
    return *this;
  }
  CallTracing(const CallTracing&) = delete;
  CallTracing& operator=(const CallTracing&) = delete;

  // The client the call runs on: the view, or `shared` when there is none.
  const Shared& client_for(const Shared& shared) const noexcept { return view_.client ? view_ : shared; }

  // With the lock held, once the call ended: `error` is the class of the
  // exception it raises, or nullptr. Leaves any pending exception in place.
  void finish(PyObject* error);
  // With the lock held: lets go of the span without finishing it.
  void release();

 private:
  Shared view_;
  std::shared_ptr<vessa_sdk::CallTrace> trace_;
  PyObject* span_ = nullptr;
};

// With the lock held, before the call starts. `name` is the RPC's method
// (Rpcs::One) or the call's name; `timeout`, when set, holds the call's
// view of the client to it.
CallTracing begin(const Shared& shared, const char* name, Rpcs rpcs, const CallLimit& timeout = {});

}  // namespace vessa_sdk_py::tracing
