#pragma once
// block_on_sdk: runs one SDK operation to completion on the Client's runtime
// while the calling Python thread waits with the interpreter lock released.
#include "error.hpp"
#include "log_sink.hpp"
#include "objects.hpp"
#include "python.hpp"

#include "vessa_http/runtime.hpp"
#include "vessa_sdk/client.hpp"
#include "vessa_sdk_py/json/encode.hpp"

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vessa_sdk_py {

template <class T>
using Outcome = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// nullopt: a Python exception is set.
template <class T>
std::optional<Outcome<T>> block_on_sdk(const Shared& shared, asio::awaitable<vessa_sdk::SdkResult<T>> op) {
  // Our own references keep the runtime and the client alive for the whole
  // wait, whatever other threads release meanwhile.
  std::shared_ptr<vessa_http::Runtime> runtime = shared.runtime;
  std::shared_ptr<vessa_sdk::VessaClient> client = shared.client;
  std::optional<Outcome<T>> value;
  std::optional<vessa_sdk::SdkError> sdk_failure;
  std::optional<std::string> internal_failure;

  Py_BEGIN_ALLOW_THREADS
  auto done = runtime->block_on(std::move(op));
  // The failure is kept as a plain value; Python objects come after the lock is back.
  if (!done) {
    internal_failure = std::move(done.error().message);
  } else if (!*done) {
    sdk_failure.emplace(std::move(*done).error());
  } else if constexpr (std::is_void_v<T>) {
    value.emplace();
  } else {
    value.emplace(std::move(**done));
  }
  runtime.reset();
  Py_END_ALLOW_THREADS
  log_sink::flush();  // what the call logged arrives before it returns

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
