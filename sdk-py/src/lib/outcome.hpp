#pragma once
// How one method's remote call ended, as plain C++ values: it can be made
// on any thread without the interpreter lock, and becomes a Python object
// (or exception) later, on a thread that holds the lock.
#include "call_limit.hpp"
#include "native_classes.hpp"
#include "python.hpp"
#include "tracing.hpp"

#include "vessa/uuid.hpp"
#include "vessa_sdk/client.hpp"
#include "vessa_sdk_py/json/encode.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace vessa_sdk_py {

struct NoValue {};                                // a plain action: None
struct JsonText { std::string text; };            // a `_json` method's document
struct NewBranch { vessa_base::Uuid id; };        // Client.create
struct RenderFailure { std::string message; };    // the document could not be rendered
struct InternalFailure { std::string message; };  // the operation escaped with an exception

// An object method's decoded answer, kept as C++ values until `to_python`
// converts it under the interpreter lock. Destroying it needs no lock.
class DecodedValue {
 public:
  virtual ~DecodedValue() = default;
  // A new reference, or nullptr with a Python error set; interpreter lock held.
  virtual PyObject* to_python() const = 0;
};
struct Decoded { std::unique_ptr<DecodedValue> value; };

using Outcome =
    std::variant<NoValue, JsonText, NewBranch, Decoded, vessa_sdk::SdkError, RenderFailure, InternalFailure>;

// One method's call, not yet started.
using Op = asio::awaitable<Outcome>;

// A `_json` method: the operation's value rendered with `render`.
template <class T, class Render>
Op rendered(asio::awaitable<vessa_sdk::SdkResult<T>> op, Render render) {
  auto value = co_await std::move(op);
  if (!value) co_return Outcome{std::move(value).error()};
  std::expected<std::string, json::JsonError> text = render(*value);
  if (!text) co_return Outcome{RenderFailure{std::move(text.error().message)}};
  co_return Outcome{JsonText{std::move(*text)}};
}

template <class T, class Convert>
class DecodedAs final : public DecodedValue {
 public:
  DecodedAs(T value, Convert convert) : value_(std::move(value)), convert_(std::move(convert)) {}
  PyObject* to_python() const override { return convert_(value_); }

 private:
  T value_;
  Convert convert_;
};

// An object method: the operation's value, converted to Python by
// `convert(const T&)` once the call's result is handed to Python.
template <class T, class Convert>
Op built(asio::awaitable<vessa_sdk::SdkResult<T>> op, Convert convert) {
  auto value = co_await std::move(op);
  if (!value) co_return Outcome{std::move(value).error()};
  co_return Outcome{Decoded{std::make_unique<DecodedAs<T, Convert>>(std::move(*value), std::move(convert))}};
}

// An action whose answer is not examined: None once it succeeds.
template <class T>
Op action(asio::awaitable<vessa_sdk::SdkResult<T>> op) {
  auto value = co_await std::move(op);
  if (!value) co_return Outcome{std::move(value).error()};
  co_return Outcome{NoValue{}};
}

// The Python value of `outcome` (a new reference), or nullptr with the
// matching exception set. A new branch belongs to `shared`'s Client.
PyObject* to_python(Outcome&& outcome, const Shared& shared);

// Runs `op` the way this module runs calls (each extension module installs
// its own runner) and returns what the Python method returns; the runner
// finishes `tracing` once the call's Python result is known.
using Runner = PyObject* (*)(const Shared& shared, Op op, tracing::CallTracing tracing);
void set_runner(Runner runner);
PyObject* run_op(const Shared& shared, Op op, tracing::CallTracing tracing);

// The single entry of every method that calls the service: `make(shared)`
// builds the call on the client it must use (a traced view when the program
// traces, see tracing.hpp, or a `timeout` is given, see call_limit.hpp);
// `name` names the call's span.
template <class Make>
PyObject* run(const Shared& shared, const char* name, Make&& make, tracing::Rpcs rpcs = tracing::Rpcs::One,
              const CallLimit& timeout = {}) {
  tracing::CallTracing traced = tracing::begin(shared, name, rpcs, timeout);
  Op op = make(traced.client_for(shared));
  return run_op(shared, std::move(op), std::move(traced));
}

}  // namespace vessa_sdk_py
