#pragma once
// How the four classes and VM ids look from Python.
#include "python.hpp"

#include "vessa/uuid.hpp"

namespace vessa_sdk_py {

// repr, equality and hash slots. Reprs show where an object points (the
// server URL with its userinfo hidden; the VM id), never the token. A Branch
// equals another made from the same native client for the same VM.
PyObject* client_repr(PyObject* self);
PyObject* branch_repr(PyObject* self);
PyObject* vm_handle_repr(PyObject* self);
PyObject* handle_richcompare(PyObject* self, PyObject* other, int op);
Py_hash_t handle_hash(PyObject* self);

// A VM's id as Python shows it: 36 lower-case hexadecimal characters with hyphens.
PyObject* id_text(const vessa_base::Uuid& id);

}  // namespace vessa_sdk_py
