#pragma once
// block_on_sdk: runs one SDK operation to completion on the Client's runtime
// while the calling Python thread waits with the interpreter lock released.
// On the main thread the wait looks at pending signals now and then, so that
// Ctrl-C (or any handler that raises) ends the call with the handler's
// exception; the operation is cancelled and the Client stays usable.
#include "error.hpp"
#include "log_sink.hpp"
#include "objects.hpp"
#include "process.hpp"
#include "python.hpp"

#include "vessa_http/runtime.hpp"
#include "vessa_sdk/client.hpp"
#include "vessa_sdk_py/json/encode.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vessa_sdk_py {

// How often a waiting main thread takes the lock to run signal handlers.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{50};

template <class T>
using Outcome = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// nullopt: a Python exception is set.
template <class T>
std::optional<Outcome<T>> block_on_sdk(const Shared& shared, asio::awaitable<vessa_sdk::SdkResult<T>> op) {
  if (!usable_here(shared)) return std::nullopt;
  const bool interruptible = on_main_thread();
  // Our own references keep the runtime and the client alive for the whole
  // wait, whatever other threads release meanwhile.
  std::shared_ptr<vessa_http::Runtime> runtime = shared.runtime;
  std::shared_ptr<vessa_sdk::VessaClient> client = shared.client;
  std::optional<Outcome<T>> value;
  std::optional<vessa_sdk::SdkError> sdk_failure;
  std::optional<std::string> internal_failure;
  bool interrupted = false;

  PyThreadState* saved = PyEval_SaveThread();
  auto handlers_raised = [&saved, &interrupted] {
    PyEval_RestoreThread(saved);
    interrupted = PyErr_CheckSignals() < 0;
    saved = PyEval_SaveThread();
    return interrupted;
  };
  auto done = interruptible ? runtime->block_on(std::move(op), kSignalCheckInterval, handlers_raised)
                            : runtime->block_on(std::move(op));
  // The failure is kept as a plain value; Python objects come after the lock is back.
  if (interrupted) {
    // The handler's exception is the answer; whatever the operation ended with is dropped.
  } else if (!done) {
    internal_failure = std::move(done.error().message);
  } else if (!*done) {
    sdk_failure.emplace(std::move(*done).error());
  } else if constexpr (std::is_void_v<T>) {
    value.emplace();
  } else {
    value.emplace(std::move(**done));
  }
  runtime.reset();
  // While the interpreter finalises, a thread other than the main one does not
  // come back from here: the interpreter ends it (or parks it, on newer
  // versions), and the result is dropped with it.
  PyEval_RestoreThread(saved);
  log_sink::flush();  // what the call logged arrives before it returns

  if (interrupted) return std::nullopt;
  if (internal_failure) {
    error::internal(*internal_failure);
  } else if (sdk_failure) {
    error::sdk(*sdk_failure);
  }
  return value;
}

// Result conventions: JSON text as a str, or None for plain actions.
PyObject* text_result(const std::expected<std::string, json::JsonError>& rendered);

// A `_json` method: run the operation, render its result with `render`.
template <class T, class Render>
PyObject* json_call(const Shared& shared, asio::awaitable<vessa_sdk::SdkResult<T>> op, Render render) {
  auto value = block_on_sdk(shared, std::move(op));
  if (!value) return nullptr;
  return text_result(render(*value));
}

// An action whose answer is not examined: None once it succeeds.
template <class T>
PyObject* action_call(const Shared& shared, asio::awaitable<vessa_sdk::SdkResult<T>> op) {
  if (!block_on_sdk(shared, std::move(op))) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace vessa_sdk_py
