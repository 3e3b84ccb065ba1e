// Entry point of the extension module _vessa_sdk.
#include "bridge.hpp"
#include "error.hpp"
#include "log_sink.hpp"
#include "module_setup.hpp"
#include "outcome.hpp"
#include "pyref.hpp"
#include "python.hpp"

namespace vessa_sdk_py {
namespace {

constexpr const char* kVersion = "0.1.0";

// m_size 0 rather than -1: the interpreter then calls our init again on every
// fresh import instead of copying a cached module dict, so the interpreter
// check below always runs.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vessa_sdk", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* g_module = nullptr;

PyObject* init() {
  if (!interpreter_allowed("_vessa_sdk")) return nullptr;
  if (g_module) {
    Py_INCREF(g_module);
    return g_module;
  }
  if (!error::init_internal_error_type("_vessa_sdk.InternalError")) return nullptr;

  PyRef module{PyModule_Create(&module_def)};
  if (!module) return nullptr;
  if (!add_classes(module.get())) return nullptr;
  if (PyModule_AddStringConstant(module.get(), "__version__", kVersion) < 0) return nullptr;

  PyRef all{Py_BuildValue("[sssss]", "Client", "Branch", "FsHandle", "SecretsHandle", "__version__")};
  if (!all || PyModule_AddObject(module.get(), "__all__", all.get()) < 0) return nullptr;
  all.release();
  if (!log_sink::install()) return nullptr;
  set_runner(run_blocking);

  own_interpreter();
  g_module = module.get();
  Py_INCREF(g_module);  // kept for a repeated initialisation in the same interpreter
  return module.release();
}

}  // namespace
}  // namespace vessa_sdk_py

extern "C" PyMODINIT_FUNC PyInit__vessa_sdk() { return vessa_sdk_py::init(); }
