/*
 * Registers, once, an atexit hook that marks the exiting thread for may_release() and then runs
 * the first non-null callback passed to watch().
 */
#include "interpreter_exit.hpp"

#include "pyref.hpp"

namespace vessa_sdk_py::interpreter_exit {

namespace detail {
std::atomic<unsigned long> exiting_thread{0};
}  // namespace detail

namespace {

// Both touched with the lock held only.
bool g_watching = false;
void (*g_then)() = nullptr;

PyObject* on_exit(PyObject*, PyObject*) {
  // Stored before `g_then` runs, so the callback already sees the exit marked.
  detail::exiting_thread.store(PyThread_get_thread_ident(), std::memory_order_release);
  if (g_then) g_then();
  Py_RETURN_NONE;
}

PyMethodDef g_on_exit_def = {"_on_exit", on_exit, METH_NOARGS, nullptr};

}  // namespace

bool watch(void (*then)()) {
  if (!g_then) g_then = then;
  if (g_watching) return true;
  PyRef atexit{PyImport_ImportModule("atexit")};
  PyRef hook{atexit ? PyCFunction_New(&g_on_exit_def, nullptr) : nullptr};
  PyRef registered{hook ? PyObject_CallMethod(atexit.get(), "register", "O", hook.get()) : nullptr};
  // A failed registration leaves this false, so a later watch() tries again.
  g_watching = static_cast<bool>(registered);
  return g_watching;
}

}  // namespace vessa_sdk_py::interpreter_exit
