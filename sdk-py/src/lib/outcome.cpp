/*
 * Turns a finished call's Outcome into a Python result, and starts calls through the runner that
 * the module installs. to_python picks the branch for the variant's alternative at compile time.
 * run_op forwards to g_runner only once a runner is set and logging is installed, so set_runner
 * must run during import before any method calls the service.
 */
#include "outcome.hpp"

#include "error.hpp"
#include "log_sink.hpp"

#include <type_traits>

namespace vessa_sdk_py {
namespace {
Runner g_runner = nullptr;
}  // namespace

PyObject* to_python(Outcome&& outcome, const Shared& shared) {
  return std::visit(
      [&shared](auto&& value) -> PyObject* {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, NoValue>) {
          Py_RETURN_NONE;
        } else if constexpr (std::is_same_v<V, JsonText>) {
          return PyUnicode_FromStringAndSize(value.text.data(), static_cast<Py_ssize_t>(value.text.size()));
        } else if constexpr (std::is_same_v<V, NewBranch>) {
          return new_handle(types().branch, shared, value.id);
        } else if constexpr (std::is_same_v<V, Decoded>) {
          return value.value->to_python();
        } else if constexpr (std::is_same_v<V, vessa_sdk::SdkError>) {
          return error::sdk(value);
        } else if constexpr (std::is_same_v<V, RenderFailure>) {
          return error::json(value.message);
        } else {
          return error::internal(value.message);
        }
      },
      std::move(outcome));
}

void set_runner(Runner runner) { g_runner = runner; }

PyObject* run_op(const Shared& shared, Op op, tracing::CallTracing tracing) {
  // Both early returns call tracing.release() because no runner receives the tracing on these
  // paths.
  if (!g_runner) {
    tracing.release();
    return error::internal("no call runner installed");
  }
  if (!log_sink::install()) {
    tracing.release();
    return nullptr;
  }
  return g_runner(shared, std::move(op), std::move(tracing));
}

}  // namespace vessa_sdk_py
