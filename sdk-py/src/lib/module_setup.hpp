#pragma once
// What both extension modules do when they are first imported.
#include "python.hpp"

namespace vessa_sdk_py {

// The module's import: creates it from `def` with its internal error type
// (`<name>.InternalError`) and the classes Client, Branch, FsHandle and
// SecretsHandle, whose `__module__` is `class_module` (where users import
// them from), then lets `complete` add what is the module's own. A
// repeated import in the same interpreter gets the same module. The runtime
// and client objects are not built for several interpreters, so the module
// belongs to the first interpreter that loads it; any other gets ImportError.
PyObject* init_module(PyModuleDef* def, const char* class_module, bool (*complete)(PyObject* module));

// Adds `type` to `module` under `name`, keeping a reference of its own.
bool add_type(PyObject* module, const char* name, PyTypeObject* type);

}  // namespace vessa_sdk_py
