#pragma once
// How the binding makes its types: the four classes, the records and the
// asyncio module's own.
#include "python.hpp"

namespace vessa_sdk_py {

// Builds a type from its slots with the properties all our types share:
// immutable, not subclassable, no instance dict or weakref slot. `name` is
// the bare class name; the type is made as `types().module` + "." + name.
PyTypeObject* make_type(const char* name, int basicsize, PyType_Slot* slots);

// tp_new of the classes that Python code cannot construct.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace vessa_sdk_py
