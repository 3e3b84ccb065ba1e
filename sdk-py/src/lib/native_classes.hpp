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

PyObject* new_client(PyTypeObject* type, Shared shared);
PyObject* new_handle(PyTypeObject* type, const Shared& shared, const vessa_base::Uuid& id);

void dealloc_client(PyObject* self);
void dealloc_handle(PyObject* self);

template <class T>
T& native(PyObject* self) {
  return *reinterpret_cast<T*>(self);
}

}  // namespace vessa_sdk_py
