/*
 * Runs an extension module's import. init_module checks the interpreter, makes the InternalError
 * type, creates the module with its four classes, and then lets the caller's `complete` finish it.
 * The owner interpreter id and the kept module are recorded only after every step succeeds. A
 * failed import therefore records neither, and the next import runs every step again.
 */
#include "module_setup.hpp"

#include "error.hpp"
#include "native_classes.hpp"
#include "pyref.hpp"

#include <cstdint>
#include <string>

namespace vessa_sdk_py {
namespace {

// -1 means no interpreter owns the module yet. init_module sets it to the id of the interpreter
// whose import succeeded.
std::int64_t g_owner_interpreter = -1;

std::int64_t current_interpreter() { return PyInterpreterState_GetID(PyInterpreterState_Get()); }

bool interpreter_allowed(const char* module_name) {
  const std::int64_t interpreter = current_interpreter();
  // A negative id is PyInterpreterState_GetID's failure, and its Python error is already set.
  if (interpreter < 0) return false;
  if (g_owner_interpreter < 0 || g_owner_interpreter == interpreter) return true;
  const std::string message = std::string(module_name) +
                              " does not support sub-interpreters; it is already loaded in another "
                              "interpreter of this process";
  PyErr_SetString(PyExc_ImportError, message.c_str());
  return false;
}

bool add_classes(PyObject* module) {
  Types& t = types();
  t.client = make_client_type();
  if (!add_type(module, "Client", t.client)) return false;
  t.branch = make_branch_type();
  if (!add_type(module, "Branch", t.branch)) return false;
  t.fs_handle = make_fs_handle_type();
  if (!add_type(module, "FsHandle", t.fs_handle)) return false;
  t.secrets_handle = make_secrets_handle_type();
  return add_type(module, "SecretsHandle", t.secrets_handle);
}

}  // namespace

PyObject* init_module(PyModuleDef* def, const char* class_module, bool (*complete)(PyObject* module)) {
  if (!interpreter_allowed(def->m_name)) return nullptr;
  PythonObjects& objects = python_objects();
  // The interpreter check runs first, so only the owner interpreter reaches the kept module, and
  // it gets a new reference to the same object.
  if (objects.module) {
    Py_INCREF(objects.module);
    return objects.module;
  }
  const std::string error_type = std::string(def->m_name) + ".InternalError";
  if (!error::init_internal_error_type(error_type.c_str())) return nullptr;
  types().module = class_module;
  PyRef module{PyModule_Create(def)};
  // Returning nullptr here drops the half-built module through PyRef, with the failing step's
  // error left set.
  if (!module || !add_classes(module.get()) || !complete(module.get())) return nullptr;

  g_owner_interpreter = current_interpreter();
  objects.module = module.get();
  Py_INCREF(objects.module);  // kept for a repeated initialisation in the same interpreter
  return module.release();
}

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (!type) return false;
  Py_INCREF(type);
  // PyModule_AddObject steals the reference only on success, so on failure the reference taken
  // above is dropped here.
  if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

}  // namespace vessa_sdk_py
