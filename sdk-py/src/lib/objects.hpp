#pragma once
// Native layouts of the four classes and the helpers that create them.
#include "python.hpp"

#include "vessa/uuid.hpp"

#include <memory>

namespace vessa_http {
class Runtime;
}
namespace vessa_sdk {
class VessaClient;
}

namespace vessa_sdk_py {

// What every object derived from one Client shares; copied, never changed.
struct Shared {
  std::shared_ptr<vessa_http::Runtime> runtime;
  std::shared_ptr<vessa_sdk::VessaClient> client;
};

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

struct Types {
  PyTypeObject* client = nullptr;
  PyTypeObject* branch = nullptr;
  PyTypeObject* fs_handle = nullptr;
  PyTypeObject* secrets_handle = nullptr;
};
Types& types();

PyTypeObject* make_client_type();
PyTypeObject* make_branch_type();
PyTypeObject* make_fs_handle_type();
PyTypeObject* make_secrets_handle_type();

// Builds a type from its slots with the properties all four classes share:
// immutable, not subclassable, no instance dict or weakref slot.
PyTypeObject* make_type(const char* name, int basicsize, PyType_Slot* slots);

PyObject* new_client(PyTypeObject* type, Shared shared);
PyObject* new_handle(PyTypeObject* type, const Shared& shared, const vessa_base::Uuid& id);

void dealloc_client(PyObject* self);
void dealloc_handle(PyObject* self);

// tp_new of the classes that Python code cannot construct.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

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
