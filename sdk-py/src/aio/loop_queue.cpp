#include "loop_queue.hpp"

#include "heap_type.hpp"
#include "python_gate.hpp"

#include "log_sink.hpp"
#include "pyref.hpp"
#include "python_objects.hpp"

#include "vessa_runtime/runtime.hpp"

#include <asio/post.hpp>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace vessa_sdk_py::aio {
namespace {

struct QueueState {
  PyObject* loop_ref = nullptr;  // a weak reference to the loop
  std::mutex mutex;
  std::vector<Finished> items;
  bool scheduled = false;  // a drain is on its way
};

struct QueueObject {
  PyObject_HEAD
  QueueState state;
};

QueueState& state_of(PyObject* queue) { return reinterpret_cast<QueueObject*>(queue)->state; }

void queue_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(state_of(self).loop_ref);
  state_of(self).~QueueState();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

PyObject* new_queue(PyObject* loop) {
  PyRef ref{PyWeakref_NewRef(loop, nullptr)};
  if (!ref) return nullptr;
  PyTypeObject* type = python_objects().queue_type;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) return nullptr;
  new (&state_of(self)) QueueState();
  state_of(self).loop_ref = ref.release();
  return self;
}

// The referent of a weak reference (a new reference; None once it is gone).
PyObject* referent(PyObject* ref) { return PyObject_CallNoArgs(ref); }

// Releases the Python references of `batch`, with the lock held.
void release_references(std::vector<Finished>& batch) {
  for (Finished& f : batch) {
    Py_CLEAR(f.future);
    Py_CLEAR(f.queue);
    f.tracing.release();
  }
}

// Lets go of the Clients without the lock: the last one stops its runtime,
// whose threads may be waiting for the lock.
void release_clients(std::vector<Finished>& batch) {
  Py_BEGIN_ALLOW_THREADS
  batch.clear();
  Py_END_ALLOW_THREADS
}

// The exception pending now, normalised and detached (a new reference).
PyObject* take_exception() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback && value) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
}

void resolve(Finished& f) {
  const PythonObjects& objects = python_objects();
  PyRef done{PyObject_CallMethodObjArgs(f.future, objects.str_done, nullptr)};
  if (!done) return PyErr_WriteUnraisable(f.future);
  if (done.get() == Py_True) {  // cancelled meanwhile: nobody waits for it
    f.tracing.finish(objects.cancelled_error);
    return;
  }
  PyRef value{to_python(std::move(f.outcome), f.shared)};
  PyRef set;
  if (value) {
    f.tracing.finish(nullptr);
    set = PyRef{PyObject_CallMethodObjArgs(f.future, objects.str_set_result, value.get(), nullptr)};
  } else {
    PyRef exception{take_exception()};
    f.tracing.finish(exception ? reinterpret_cast<PyObject*>(Py_TYPE(exception.get())) : nullptr);
    if (exception) {
      set = PyRef{PyObject_CallMethodObjArgs(f.future, objects.str_set_exception, exception.get(), nullptr)};
    }
  }
  if (!set) PyErr_WriteUnraisable(f.future);
}

// Runs on the loop's thread.
PyObject* drain(PyObject*, PyObject* queue) {
  std::vector<Finished> batch;
  {
    QueueState& st = state_of(queue);
    std::lock_guard lock(st.mutex);
    batch.swap(st.items);
    st.scheduled = false;
  }
  log_sink::flush();  // what the calls logged arrives before their results
  for (Finished& f : batch) resolve(f);
  release_references(batch);
  release_clients(batch);
  Py_RETURN_NONE;
}

PyMethodDef g_drain_def = {"_drain", drain, METH_O, nullptr};

// With the lock held: asks the loop to drain `queue`. False when the loop is
// closed or gone.
bool schedule_drain(PyObject* queue) {
  PyRef loop{referent(state_of(queue).loop_ref)};
  if (!loop || loop.get() == Py_None) return false;
  const PythonObjects& objects = python_objects();
  PyRef handle{PyObject_CallMethodObjArgs(loop.get(), objects.str_call_soon_threadsafe, objects.drain, queue, nullptr)};
  return static_cast<bool>(handle);
}

}  // namespace

bool init_loop_queue_type() {
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(queue_dealloc)},
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {0, nullptr},
  };
  PythonObjects& o = python_objects();
  o.queue_type = make_type("LoopQueue", sizeof(QueueObject), slots);
  if (!o.queue_type) return false;
  o.drain = PyCFunction_New(&g_drain_def, nullptr);
  PyRef weakref{PyImport_ImportModule("weakref")};
  o.queues = weakref ? PyObject_CallMethod(weakref.get(), "WeakKeyDictionary", nullptr) : nullptr;
  PyRef asyncio{PyImport_ImportModule("asyncio")};
  o.get_running_loop = asyncio ? PyObject_GetAttrString(asyncio.get(), "get_running_loop") : nullptr;
  o.cancelled_error = asyncio ? PyObject_GetAttrString(asyncio.get(), "CancelledError") : nullptr;
  o.str_done = PyUnicode_InternFromString("done");
  o.str_set_result = PyUnicode_InternFromString("set_result");
  o.str_set_exception = PyUnicode_InternFromString("set_exception");
  o.str_call_soon_threadsafe = PyUnicode_InternFromString("call_soon_threadsafe");
  return o.drain && o.queues && o.get_running_loop && o.cancelled_error && o.str_done && o.str_set_result &&
         o.str_set_exception && o.str_call_soon_threadsafe;
}

PyObject* queue_for_running_loop(PyObject** loop_out) {
  PythonObjects& o = python_objects();
  PyRef loop{PyObject_CallNoArgs(o.get_running_loop)};
  if (!loop) return nullptr;
  // Most programs run one loop: it is checked first.
  if (o.last_queue) {
    PyRef last{referent(state_of(o.last_queue).loop_ref)};
    if (!last) return nullptr;
    if (last.get() == loop.get()) {
      *loop_out = loop.release();
      Py_INCREF(o.last_queue);
      return o.last_queue;
    }
  }
  PyRef queue{PyObject_GetItem(o.queues, loop.get())};
  if (!queue) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
    PyErr_Clear();
    queue = PyRef{new_queue(loop.get())};
    if (!queue || PyObject_SetItem(o.queues, loop.get(), queue.get()) < 0) return nullptr;
  }
  Py_INCREF(queue.get());
  Py_XDECREF(std::exchange(o.last_queue, queue.get()));
  *loop_out = loop.release();
  return queue.release();
}

namespace {
void wake_loop(PyObject* queue);
}  // namespace

void hand_over(Finished finished) {
  PyObject* queue = finished.queue;
  std::shared_ptr<vessa_runtime::Runtime> runtime = finished.shared.runtime;
  bool schedule = false;
  {
    QueueState& st = state_of(queue);  // alive: `finished` holds a reference
    std::lock_guard lock(st.mutex);
    st.items.push_back(std::move(finished));
    schedule = !std::exchange(st.scheduled, true);
  }
  if (!schedule) return;
  // The wake-up waits behind the handlers already queued, so that the other
  // calls completing in the same pass over the network join this one drain
  // (one lock of the interpreter and one loop wake-up for all of them). The
  // queue stays alive meanwhile: its items hold it, and only a drain, which
  // this schedules, takes them.
  if (runtime) {
    asio::post(runtime->io_context(), [queue] { wake_loop(queue); });
  } else {
    wake_loop(queue);
  }
}

namespace {
void wake_loop(PyObject* queue) {
  // After exit began the queued references are left as they are: the
  // interpreter no longer runs anything that could see them.
  if (!python_gate::enter()) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  std::vector<Finished> dropped;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  Py_INCREF(queue);  // the queued items may be the last holders
  if (!schedule_drain(queue)) {
    // A closed loop runs nothing more: its results are dropped.
    PyErr_Clear();
    QueueState& st = state_of(queue);
    std::lock_guard lock(st.mutex);
    dropped.swap(st.items);
    st.scheduled = false;
  }
  release_references(dropped);
  Py_DECREF(queue);
  PyErr_Restore(type, value, traceback);
  PyGILState_Release(gil);
  python_gate::leave();
  // `dropped` lets go of its Clients here, without the lock.
}
}  // namespace

}  // namespace vessa_sdk_py::aio
