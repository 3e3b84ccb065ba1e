#include "module_setup.hpp"

#include "objects.hpp"
#include "pyref.hpp"

#include <cstdint>
#include <string>

namespace vessa_sdk_py {
namespace {

std::int64_t g_owner_interpreter = -1;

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

std::int64_t current_interpreter() { return PyInterpreterState_GetID(PyInterpreterState_Get()); }

}  // namespace

bool interpreter_allowed(const char* module_name) {
  const std::int64_t interpreter = current_interpreter();
  if (interpreter < 0) return false;
  if (g_owner_interpreter < 0 || g_owner_interpreter == interpreter) return true;
  const std::string message = std::string(module_name) +
                              " does not support sub-interpreters; it is already loaded in another "
                              "interpreter of this process";
  PyErr_SetString(PyExc_ImportError, message.c_str());
  return false;
}

void own_interpreter() { g_owner_interpreter = current_interpreter(); }

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (!type) return false;
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

bool add_classes(PyObject* module) {
  Types& t = types();
  QuietTypeCreation quiet;
  t.client = make_client_type();
  if (!add_type(module, "Client", t.client)) return false;
  t.branch = make_branch_type();
  if (!add_type(module, "Branch", t.branch)) return false;
  t.fs_handle = make_fs_handle_type();
  if (!add_type(module, "FsHandle", t.fs_handle)) return false;
  t.secrets_handle = make_secrets_handle_type();
  return add_type(module, "SecretsHandle", t.secrets_handle);
}

}  // namespace vessa_sdk_py
