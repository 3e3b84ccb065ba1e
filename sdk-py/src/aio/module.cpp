// Entry point of the extension module _vessa_aio: the classes of _vessa_sdk
// whose calls return awaitable Calls instead of blocking.
#include "call.hpp"
#include "loop_queue.hpp"
#include "python_gate.hpp"

#include "error.hpp"
#include "log_sink.hpp"
#include "module_setup.hpp"
#include "outcome.hpp"
#include "pyref.hpp"
#include "python.hpp"

namespace vessa_sdk_py::aio {
namespace {

// m_size 0 for the same reason as _vessa_sdk: init runs on every fresh
// import, so the interpreter check always runs.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vessa_aio", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* g_module = nullptr;

PyObject* finish(PyObject*, PyObject*) {
  python_gate::close();
  Py_RETURN_NONE;
}

PyMethodDef g_finish_def = {"finish", finish, METH_NOARGS, nullptr};

// Completions stop entering Python before the interpreter starts to tear down.
bool register_exit_hook() {
  PyRef atexit{PyImport_ImportModule("atexit")};
  PyRef hook{PyCFunction_New(&g_finish_def, nullptr)};
  if (!atexit || !hook) return false;
  PyRef registered{PyObject_CallMethod(atexit.get(), "register", "O", hook.get())};
  return static_cast<bool>(registered);
}

PyObject* init() {
  if (!interpreter_allowed("_vessa_aio")) return nullptr;
  if (g_module) {
    Py_INCREF(g_module);
    return g_module;
  }
  if (!error::init_internal_error_type("_vessa_aio.InternalError")) return nullptr;

  PyRef module{PyModule_Create(&module_def)};
  if (!module) return nullptr;
  if (!add_classes(module.get())) return nullptr;
  if (!init_call_type() || !add_type(module.get(), "Call", call_type())) return nullptr;
  if (!init_loop_queue_type() || !register_exit_hook()) return nullptr;
  if (!log_sink::install()) return nullptr;
  set_runner(run_async);

  own_interpreter();
  g_module = module.get();
  Py_INCREF(g_module);  // kept for a repeated initialisation in the same interpreter
  return module.release();
}

}  // namespace
}  // namespace vessa_sdk_py::aio

extern "C" PyMODINIT_FUNC PyInit__vessa_aio() { return vessa_sdk_py::aio::init(); }
