#include "bridge.hpp"

#include "log_sink.hpp"
#include "process.hpp"

#include "vessa_runtime/runtime.hpp"

#include <memory>
#include <utility>

namespace vessa_sdk_py {

PyObject* run_blocking(const Shared& shared, Op op, tracing::CallTracing tracing) {
  if (!usable_here(shared)) {
    tracing.release();
    return nullptr;
  }
  const bool interruptible = on_main_thread();
  // Our own references keep the runtime and the client alive for the whole
  // wait, whatever other threads release meanwhile.
  std::shared_ptr<vessa_runtime::Runtime> runtime = shared.runtime;
  std::shared_ptr<vessa_sdk::VessaClient> client = shared.client;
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
  // The result stays a plain value; Python objects come after the lock is back.
  Outcome outcome = done ? std::move(*done) : Outcome{InternalFailure{std::move(done.error().message)}};
  runtime.reset();
  // What the call logged arrives before it returns; other threads' records
  // are theirs and the delivery thread's to hand over.
  std::deque<log_sink::Record> logged = log_sink::take_own();
  // While the interpreter finalises, a thread other than the main one does not
  // come back from here: the interpreter ends it (or parks it, on newer
  // versions), and the result is dropped with it.
  PyEval_RestoreThread(saved);
  log_sink::deliver(logged);

  // The handler's exception is the answer; whatever the operation ended with is dropped.
  PyObject* result = interrupted ? nullptr : to_python(std::move(outcome), shared);
  tracing.finish(result ? nullptr : PyErr_Occurred());
  return result;
}

}  // namespace vessa_sdk_py
