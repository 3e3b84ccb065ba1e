#include "heap_type.hpp"

#include "pyref.hpp"
#include "python_objects.hpp"

#include "vessa/process_wide.hpp"

#include <forward_list>
#include <string>

namespace vessa_sdk_py {

PyTypeObject* make_type(const char* name, int basicsize, PyType_Slot* slots) {
  // 3.10 keeps a pointer to the name handed to PyType_FromSpec instead of a
  // copy, so the qualified names live as long as the process. Types are made
  // only by a module's import, under the interpreter lock.
  auto& names = vessa_base::process_wide<std::forward_list<std::string>>();
  names.push_front(std::string(types().module) + "." + name);
  PyType_Spec spec{};
  spec.name = names.front().c_str();
  spec.basicsize = basicsize;
  spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  spec.slots = slots;
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyRef name{PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__")};
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (!text) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", text);
  return nullptr;
}

}  // namespace vessa_sdk_py
