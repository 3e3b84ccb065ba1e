#include "call.hpp"

#include "heap_type.hpp"
#include "loop_queue.hpp"

#include "process.hpp"
#include "pyref.hpp"
#include "python_objects.hpp"

#include "vessa_runtime/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace vessa_sdk_py::aio {
namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// The call's strand and its cancellation signal, owned by the operation's
// completion: a strand must not outlive its runtime. A signal is not
// thread-safe: it is only emitted on the strand the coroutine runs on.
struct CallState {
  explicit CallState(Strand s) : strand(std::move(s)) {}
  Strand strand;
  asio::cancellation_signal signal;
  std::weak_ptr<vessa_runtime::Runtime> runtime;
};

struct CallObject {
  PyObject_HEAD
  PyObject* future;
  std::weak_ptr<CallState> state;  // expired once the operation has completed
};

CallObject& call(PyObject* self) { return *reinterpret_cast<CallObject*>(self); }

void call_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(call(self).future);
  call(self).state.~weak_ptr();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// A Call is awaited once; it lets go of its future then, so that a failed
// call's exception (whose traceback holds the awaiting frame, and so this
// Call) does not keep the future in a cycle the collector cannot see.
PyObject* call_await(PyObject* self) {
  PyRef future{std::exchange(call(self).future, nullptr)};
  if (!future) {
    PyErr_SetString(PyExc_RuntimeError, "this call was awaited already");
    return nullptr;
  }
  return PyObject_CallMethodObjArgs(future.get(), python_objects().str_await, nullptr);
}

// Cancels the operation: its pending awaits complete as aborted, so its
// stream is reset and nothing is retried. Its future is left to the caller.
PyObject* call_cancel(PyObject* self, PyObject*) {
  const std::weak_ptr<CallState> weak = call(self).state;
  // Without the interpreter lock: should this hold the last reference to the
  // runtime or to the call's state, letting go of it may wait for threads
  // that want the lock.
  Py_BEGIN_ALLOW_THREADS
  if (std::shared_ptr<CallState> state = weak.lock()) {
    if (std::shared_ptr<vessa_runtime::Runtime> runtime = state->runtime.lock()) {
      asio::post(state->strand, [state] { state->signal.emit(asio::cancellation_type::terminal); });
    }
  }
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyMethodDef call_methods[] = {
    {"cancel", call_cancel, METH_NOARGS,
     "cancel($self)\n--\n\n"
     "Abandon the call: its request is reset and not retried.\n\n"
     "Returns:\n"
     "    None; the future is left to the caller.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool init_call_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(call_dealloc)},
      {Py_am_await, reinterpret_cast<void*>(call_await)},
      {Py_tp_methods, call_methods},
      {Py_tp_doc, const_cast<char*>("One call to the service in flight; await it once.\n")},
      {0, nullptr},
  };
  PythonObjects& objects = python_objects();
  objects.call_type = make_type("Call", sizeof(CallObject), slots);
  objects.str_await = PyUnicode_InternFromString("__await__");
  return objects.call_type && objects.str_await;
}

PyTypeObject* call_type() { return python_objects().call_type; }

PyObject* run_async(const Shared& shared, Op op, tracing::CallTracing tracing) {
  // A call that never starts has no span to finish.
  struct Unstarted {
    tracing::CallTracing& tracing;
    ~Unstarted() { tracing.release(); }
  } unstarted{tracing};
  if (!usable_here(shared)) return nullptr;
  PyObject* loop_raw = nullptr;
  PyRef queue{queue_for_running_loop(&loop_raw)};
  PyRef loop{loop_raw};
  if (!queue) return nullptr;
  PyRef future{PyObject_CallMethod(loop.get(), "create_future", nullptr)};
  if (!future) return nullptr;

  PyTypeObject* type = python_objects().call_type;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyRef self{alloc(type, 0)};
  if (!self) return nullptr;
  auto state = std::make_shared<CallState>(asio::make_strand(shared.runtime->io_context()));
  state->runtime = shared.runtime;
  Py_INCREF(future.get());
  new (&call(self.get()).state) std::weak_ptr<CallState>(state);
  call(self.get()).future = future.get();

  // The completion owns a reference to the future and to the queue until
  // the loop has taken the outcome, and keeps the Client alive till then.
  asio::co_spawn(state->strand, std::move(op),
                 asio::bind_cancellation_slot(
                     state->signal.slot(),
                     [future = future.release(), queue = queue.release(), shared, state,
                      tracing = std::move(tracing)](std::exception_ptr failure, Outcome outcome) mutable {
                       if (failure) outcome = InternalFailure{"operation failed with an exception"};
                       hand_over(Finished{future, queue, std::move(outcome), std::move(shared), std::move(tracing)});
                     }));
  // No thread waits for this call: a worker drives it, now rather than
  // after the quiet spell that follows a blocking call.
  shared.runtime->ensure_driven();
  return self.release();
}

}  // namespace vessa_sdk_py::aio
