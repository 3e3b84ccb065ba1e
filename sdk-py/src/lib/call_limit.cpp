/*
 * Converts Python arguments into durations for a call's time limit and for the readiness wait.
 * positive_seconds checks the value and scales it to nanoseconds. The converters add what an
 * absent argument means, and Timeout also maps None and oversized values to an unlimited timeout.
 * Each failure returns nullopt with a Python exception set.
 */
#include "call_limit.hpp"

#include "vessa_sdk/poll.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vessa_sdk_py::args {

std::optional<std::chrono::nanoseconds> positive_seconds(PyObject* obj, const char* name) {
  // A flag is an int to the interpreter, never a number of seconds here.
  if (PyBool_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "must be a number of seconds, not bool");
    return std::nullopt;
  }
  const double seconds = PyFloat_AsDouble(obj);  // "must be real number, not str"
  if (seconds == -1.0 && PyErr_Occurred()) return std::nullopt;
  // NaN fails every comparison, so it needs its own test to be rejected along with zero and
  // negatives.
  if (std::isnan(seconds) || seconds <= 0) {
    PyErr_Format(PyExc_ValueError, "%s must be a positive number of seconds, got %R", name, obj);
    return std::nullopt;
  }
  // About 292 years: nothing can expire later than that.
  constexpr double kMaxNanos = 9.2e18;
  // For example, 1e10 seconds is 1e19 ns, which is past the limit, so the value saturates instead
  // of overflowing llround; infinity lands here too.
  if (seconds * 1e9 >= kMaxNanos) return std::chrono::nanoseconds::max();
  // For example, 1e-12 seconds rounds to 0 ns and is raised to 1 ns, so a positive input never
  // becomes zero.
  return std::max(std::chrono::nanoseconds(std::llround(seconds * 1e9)), std::chrono::nanoseconds(1));
}

std::optional<std::chrono::nanoseconds> ReadyLimit::convert(PyObject* obj, const char* name) {
  if (!obj) return vessa_sdk::kVmReadyLimit;
  return positive_seconds(obj, name);
}

std::optional<std::chrono::nanoseconds> ReadyInterval::convert(PyObject* obj, const char* name) {
  if (!obj) return vessa_sdk::kVmReadyInterval;
  return positive_seconds(obj, name);
}

std::optional<CallLimit> Timeout::convert(PyObject* obj, const char* name) {
  if (!obj || obj == Py_Ellipsis) return CallLimit{};
  if (obj == Py_None) return CallLimit{vessa_sdk::CallTimeout::unlimited()};
  auto limit = positive_seconds(obj, name);
  if (!limit) return std::nullopt;
  // A limit too large to count is treated as no limit at all.
  if (*limit == std::chrono::nanoseconds::max()) return CallLimit{vessa_sdk::CallTimeout::unlimited()};
  return CallLimit{vessa_sdk::CallTimeout::within(*limit)};
}

}  // namespace vessa_sdk_py::args
