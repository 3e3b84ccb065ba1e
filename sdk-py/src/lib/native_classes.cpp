#include "native_classes.hpp"

#include "process.hpp"
#include "pyref.hpp"

#include <new>
#include <string>

namespace vessa_sdk_py {

namespace {

template <class T>
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // The last holder of a runtime stops and joins its workers here; they never
  // touch Python, so waiting with the interpreter lock held cannot deadlock.
  // In a forked child those workers do not exist and their locks may be
  // held forever: the native parts are abandoned instead.
  if (!inherited_from_parent(native<T>(self).shared)) native<T>(self).~T();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyObject* alloc(PyTypeObject* type) {
  auto alloc_fn = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return alloc_fn(type, 0);
}

}  // namespace

PyObject* new_client(PyTypeObject* type, Shared shared) {
  PyObject* self = alloc(type);
  if (!self) return nullptr;
  auto* obj = reinterpret_cast<ClientObject*>(self);
  new (&obj->shared) Shared(std::move(shared));
  return self;
}

PyObject* new_handle(PyTypeObject* type, const Shared& shared, const vessa_base::Uuid& id) {
  if (!usable_here(shared)) return nullptr;
  PyObject* self = alloc(type);
  if (!self) return nullptr;
  auto* obj = reinterpret_cast<HandleObject*>(self);
  new (&obj->shared) Shared(shared);
  obj->id = id;
  return self;
}

void dealloc_client(PyObject* self) { dealloc<ClientObject>(self); }
void dealloc_handle(PyObject* self) { dealloc<HandleObject>(self); }

}  // namespace vessa_sdk_py
