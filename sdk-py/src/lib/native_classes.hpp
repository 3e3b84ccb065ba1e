#pragma once
// Native layouts of the four classes and the helpers that create them.
#include "python.hpp"
#include "python_objects.hpp"
#include "shared.hpp"

#include "vessa/uuid.hpp"

namespace vessa_sdk_py {

struct ClientObject {
  PyObject_HEAD
  Shared shared;
};

// Branch, FsHandle and SecretsHandle: one VM of one Client.
struct HandleObject {
  PyObject_HEAD
  Shared shared;
  vessa_base::Uuid id;
};

PyTypeObject* make_client_type();
PyTypeObject* make_branch_type();
PyTypeObject* make_fs_handle_type();
PyTypeObject* make_secrets_handle_type();

// Builds a type from its slots with the properties all four classes share:
// immutable, not subclassable, no instance dict or weakref slot. `name` is
// the bare class name; the type is made as `types().module` + "." + name.
PyTypeObject* make_type(const char* name, int basicsize, PyType_Slot* slots);

PyObject* new_client(PyTypeObject* type, Shared shared);
PyObject* new_handle(PyTypeObject* type, const Shared& shared, const vessa_base::Uuid& id);

void dealloc_client(PyObject* self);
void dealloc_handle(PyObject* self);

// repr, equality and hash slots. Reprs show where an object points (the
// server URL with its userinfo hidden; the VM id), never the token. A Branch
// equals another made from the same native client for the same VM.
PyObject* client_repr(PyObject* self);
PyObject* branch_repr(PyObject* self);
PyObject* vm_handle_repr(PyObject* self);
PyObject* handle_richcompare(PyObject* self, PyObject* other, int op);
Py_hash_t handle_hash(PyObject* self);

// tp_new of the classes that Python code cannot construct.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// A VM's id as Python shows it: 36 lower-case hexadecimal characters with hyphens.
PyObject* id_text(const vessa_base::Uuid& id);

// A METH_FASTCALL | METH_KEYWORDS function as the PyCFunction slot expects.
template <auto F>
PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

template <class T>
T& native(PyObject* self) {
  return *reinterpret_cast<T*>(self);
}

}  // namespace vessa_sdk_py
