#pragma once
// A call's time limit as Python gives it: the `timeout` keyword of a method
// and of Client.with_options. Seconds (int or float, more than 0), None for
// no limit; absent (or `...`) leaves the Client's own setting in force.
//
// How a method takes it: declare `args::Timeout` as its last parameter,
// named "timeout", in its method table entry:
//   Method<read, args::Text, args::Timeout>{.name = "read", .params = {"path", "timeout"}, ...}
// The method's function never sees it (read(shared, id, path) as before):
// the table hands it to run(), which makes every RPC of the call on a view
// of the client held to that limit. What the call returns (a Branch...)
// still belongs to the Client itself, so the limit ends with the call.
// Code that calls run() itself passes the CallLimit as its last argument.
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
  static constexpr const char* default_text = "...";
  static constexpr bool keyword_only = true;
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};

// Its docstring line, under "Args:".
#define VESSA_TIMEOUT_ARG_DOC                                                        \
  "    timeout: seconds this call may take, head and body together, or None\n"     \
  "        for no limit; left out, the Client's setting.\n"

// The same value as a setting a method keeps (Client.with_options), rather
// than the limit of the call it makes.
struct TimeoutSetting : Timeout {};

// A positive number of seconds (int or float); nullopt with a Python error
// set otherwise. Beyond what a steady clock counts it is nanoseconds::max().
std::optional<std::chrono::nanoseconds> positive_seconds(PyObject* obj, const char* name);

// Branch.wait_until_ready's limits, with create()'s defaults.
struct ReadyLimit {
  using value_type = std::chrono::nanoseconds;
  static constexpr const char* default_text = "600.0";
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
struct ReadyInterval {
  using value_type = std::chrono::nanoseconds;
  static constexpr const char* default_text = "1.0";
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
}  // namespace args

}  // namespace vessa_sdk_py
