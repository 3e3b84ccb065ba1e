#pragma once
// A call's time limit as Python gives it: the `timeout` keyword of a method
// and of Client.with_options. Seconds (int or float, more than 0), None for
// no limit; absent (or `...`) leaves the Client's own setting in force.
//
// How a method takes it: add `args::Timeout` last to its args::parse (name
// "timeout") and pass the value to run() after the tracing shape:
//   auto [path, timeout] = *args::parse<args::Text, args::Timeout>(..., {"path", "timeout"}, ...);
//   return run(h.shared, "vm_fs_read", make, tracing::Rpcs::One, timeout);
// run() then makes every RPC of the call on a view of the client held to
// that limit; what the call returns (a Branch...) still belongs to the
// Client itself, so the limit ends with the call.
#include "python.hpp"

#include "vessa_sdk/call_timeout.hpp"

#include <chrono>
#include <optional>

namespace vessa_sdk_py {

// nullopt: the Client's own setting.
using CallLimit = std::optional<vessa_sdk::CallTimeout>;

namespace args {
struct Timeout {
  using value_type = CallLimit;
  static constexpr bool required = false;
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};

// A positive number of seconds (int or float); nullopt with a Python error
// set otherwise. Beyond what a steady clock counts it is nanoseconds::max().
std::optional<std::chrono::nanoseconds> positive_seconds(PyObject* obj, const char* name);

// A positive number of seconds, `DefaultMillis` when absent.
template <long long DefaultMillis>
struct Seconds {
  using value_type = std::chrono::nanoseconds;
  static constexpr bool required = false;
  static std::optional<value_type> convert(PyObject* obj, const char* name) {
    if (!obj) return std::chrono::milliseconds(DefaultMillis);
    return positive_seconds(obj, name);
  }
};
}  // namespace args

}  // namespace vessa_sdk_py
