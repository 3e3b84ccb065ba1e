#pragma once
// Mappers from native failures to Python exceptions. Each sets the Python
// error and returns nullptr so that callers can `return error::...(...)`.
#include "python.hpp"

#include <cxxabi.h>

#include <string>
#include <string_view>

#include "vessa_sdk/error.hpp"

namespace vessa_sdk_py::error {

// The dedicated exception for broken internal invariants: derived from
// BaseException so that `except Exception` does not swallow it.
PyObject* internal_error_type();
bool init_internal_error_type(const char* qualified_name);

PyObject* internal(std::string_view message);
// The class of `vessa_sdk.errors` that fits the kind, carrying its message
// unchanged, the kind's data as attributes and the causes as notes.
PyObject* sdk(const vessa_sdk::SdkError& error);
// The SDK's error kinds in their order, as (name, message template, class
// of `vessa_sdk.errors`) tuples: the module's `_error_kinds`.
PyObject* kinds();
PyObject* json(std::string_view renderer_error);
PyObject* runtime(std::string_view system_error);
PyObject* invalid_uuid(std::string_view id, std::string_view reason);
// ClientClosedError: a call on a closed Client or on a handle derived from it.
PyObject* closed();

// Runs `body` and turns any escaping C++ exception into the internal error,
// so that nothing unwinds into the interpreter. The one exception is the
// unwind with which the interpreter ends a thread that wants the lock back
// while it finalises: that thread no longer holds the lock, so it must not
// touch Python, and the unwind has to run to the thread's start (hence no
// noexcept here either). That unwind carries no exception object, so the
// handler's reference is null by design, which the undefined-behaviour
// sanitizer would report; its checks are off in this frame alone (the narrower
// no_sanitize("null") does not hold once optimised).
template <class F>
[[gnu::no_sanitize_undefined]] PyObject* guard(F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return internal(e.what());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return internal("unknown internal failure");
  }
}

}  // namespace vessa_sdk_py::error
