#pragma once
// What both extension modules do when they are first imported.
#include "python.hpp"

namespace vessa_sdk_py {

// The runtime and client objects are not built for several interpreters, so
// a module belongs to the first interpreter that loads it. False, with
// ImportError set, in any other interpreter.
bool interpreter_allowed(const char* module_name);
// Called once the module is ready: the current interpreter owns it.
void own_interpreter();

// Creates Client, Branch, FsHandle and SecretsHandle (into `types()`) and
// adds them to `module`.
bool add_classes(PyObject* module);

// Adds `type` to `module` under `name`, keeping a reference of its own.
bool add_type(PyObject* module, const char* name, PyTypeObject* type);

}  // namespace vessa_sdk_py
