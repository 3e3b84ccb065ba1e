// Entry point of the extension module _vessa_sdk.
#include "error.hpp"
#include "log_sink.hpp"
#include "objects.hpp"
#include "pyref.hpp"
#include "python.hpp"

#include <cstdint>

namespace vessa_sdk_py {
namespace {

constexpr const char* kVersion = "0.1.0";

// m_size 0 rather than -1: the interpreter then calls our init again on every
// fresh import instead of copying a cached module dict, so the interpreter
// check below always runs.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vessa_sdk", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The runtime and client objects are not built for several interpreters, so
// the module belongs to the first interpreter that loads it.
std::int64_t g_owner_interpreter = -1;
PyObject* g_module = nullptr;

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (!type) return false;
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

// The classes carry no module name, which newer interpreters note with a
// DeprecationWarning at creation; under `-W error` that would fail the import.
class QuietTypeCreation {
 public:
  QuietTypeCreation() {
    PyRef warnings{PyImport_ImportModule("warnings")};
    if (warnings) manager_ = PyRef{PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr)};
    if (manager_) entered_ = PyRef{PyObject_CallMethod(manager_.get(), "__enter__", nullptr)};
    if (entered_) {
      PyRef filtered{PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore",
                                         PyExc_DeprecationWarning)};
    }
    PyErr_Clear();  // without the filter the import still works outside -W error
  }
  ~QuietTypeCreation() {
    if (!entered_) return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef done{PyObject_CallMethod(manager_.get(), "__exit__", "OOO", Py_None, Py_None, Py_None)};
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
  QuietTypeCreation(const QuietTypeCreation&) = delete;
  QuietTypeCreation& operator=(const QuietTypeCreation&) = delete;

 private:
  PyRef manager_;
  PyRef entered_;
};

PyObject* init() {
  std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (g_owner_interpreter >= 0 && g_owner_interpreter != interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "_vessa_sdk does not support sub-interpreters; it is already loaded in another "
                    "interpreter of this process");
    return nullptr;
  }
  if (g_module) {
    Py_INCREF(g_module);
    return g_module;
  }
  if (!error::init_internal_error_type()) return nullptr;

  PyRef module{PyModule_Create(&module_def)};
  if (!module) return nullptr;
  Types& t = types();
  QuietTypeCreation quiet;
  t.client = make_client_type();
  if (!add_type(module.get(), "Client", t.client)) return nullptr;
  t.branch = make_branch_type();
  if (!add_type(module.get(), "Branch", t.branch)) return nullptr;
  t.fs_handle = make_fs_handle_type();
  if (!add_type(module.get(), "FsHandle", t.fs_handle)) return nullptr;
  t.secrets_handle = make_secrets_handle_type();
  if (!add_type(module.get(), "SecretsHandle", t.secrets_handle)) return nullptr;
  if (PyModule_AddStringConstant(module.get(), "__version__", kVersion) < 0) return nullptr;

  PyRef all{Py_BuildValue("[sssss]", "Client", "Branch", "FsHandle", "SecretsHandle", "__version__")};
  if (!all || PyModule_AddObject(module.get(), "__all__", all.get()) < 0) return nullptr;
  all.release();
  if (!log_sink::install()) return nullptr;

  g_owner_interpreter = interpreter;
  g_module = module.get();
  Py_INCREF(g_module);  // kept for a repeated initialisation in the same interpreter
  return module.release();
}

}  // namespace
}  // namespace vessa_sdk_py

extern "C" PyMODINIT_FUNC PyInit__vessa_sdk() { return vessa_sdk_py::init(); }
