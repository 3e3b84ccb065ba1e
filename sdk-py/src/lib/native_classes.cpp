#include "native_classes.hpp"

#include "process.hpp"
#include "pyref.hpp"

#include <forward_list>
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

PyTypeObject* make_type(const char* name, int basicsize, PyType_Slot* slots) {
  // 3.10 keeps a pointer to the name handed to PyType_FromSpec instead of a
  // copy, so the qualified names live as long as the process. Types are made
  // only by a module's import, under the interpreter lock.
  static std::forward_list<std::string> names;
  names.push_front(std::string(types().module) + "." + name);
  PyType_Spec spec{};
  spec.name = names.front().c_str();
  spec.basicsize = basicsize;
  spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  spec.slots = slots;
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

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

PyObject* id_text(const vessa_base::Uuid& id) {
  const std::string text = vessa_base::to_string(id);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyRef name{PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__")};
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (!text) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", text);
  return nullptr;
}

void dealloc_client(PyObject* self) { dealloc<ClientObject>(self); }
void dealloc_handle(PyObject* self) { dealloc<HandleObject>(self); }

}  // namespace vessa_sdk_py
