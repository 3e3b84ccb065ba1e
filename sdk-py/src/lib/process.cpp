#include "process.hpp"

#include "error.hpp"
#include "pyref.hpp"
#include "python_objects.hpp"

#include "vessa_runtime/runtime.hpp"
#include "vessa_sdk/client.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace vessa_sdk_py {

bool inherited_from_parent(const Shared& shared) {
  return shared.runtime && !shared.runtime->started_in_this_process();
}

bool usable_here(const Shared& shared) {
  if (!inherited_from_parent(shared)) {
    if (!shared.client->closed()) return true;
    error::closed();
    return false;
  }
  PyErr_SetString(PyExc_RuntimeError,
                  "this Client was created in another process; create a new Client after fork");
  return false;
}

namespace {
// Cleared in a forked child, whose main thread may be another one.
std::atomic<bool> g_ident_valid{false};
std::once_flag g_fork_hook;

// threading's view of the main thread, fetched once per process: a fork
// from another thread makes that thread the child's main thread. Until the
// program imports `threading` the calling thread counts as the main one:
// importing it here would cost a first call milliseconds, while a call made
// interruptible on another thread only checks for signals in vain (handlers
// run on the main thread alone).
unsigned long main_thread_ident() {
  static unsigned long cached_ident = 0;
  std::call_once(g_fork_hook, [] { pthread_atfork(nullptr, nullptr, [] { g_ident_valid.store(false); }); });
  if (g_ident_valid.load(std::memory_order_acquire)) return cached_ident;
  PyObject*& name = python_objects().str_threading;
  if (!name) name = PyUnicode_InternFromString("threading");
  PyRef threading{name != nullptr ? PyImport_GetModule(name) : nullptr};
  if (!threading) {
    PyErr_Clear();
    return PyThread_get_thread_ident();
  }
  PyRef main{PyObject_CallMethod(threading.get(), "main_thread", nullptr)};
  PyRef ident{main ? PyObject_GetAttrString(main.get(), "ident") : nullptr};
  unsigned long value = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred()) {
    // Without an answer the call is simply not interruptible.
    PyErr_Clear();
    return 0;
  }
  cached_ident = value;
  g_ident_valid.store(true, std::memory_order_release);
  return value;
}
}  // namespace

bool on_main_thread() { return PyThread_get_thread_ident() == main_thread_ident(); }

}  // namespace vessa_sdk_py
