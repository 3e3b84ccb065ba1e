#include "args.hpp"
#include "error.hpp"
#include "methods.hpp"
#include "objects.hpp"

namespace vessa_sdk_py {
namespace {

PyObject* secrets_set(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Text, args::Text>("SecretsHandle.set()", {"key", "value"}, a, n, kw);
    if (!parsed) return nullptr;
    auto& [key, value] = *parsed;
    const HandleObject& h = native<HandleObject>(self);
    return run(h.shared, "set_vm_secret",
               [&](const Shared& s) { return secret_set(s, h.id, std::move(key), std::move(value)); });
  });
}

PyObject* secrets_delete(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Text>("SecretsHandle.delete()", {"key"}, a, n, kw);
    if (!parsed) return nullptr;
    const HandleObject& h = native<HandleObject>(self);
    return run(h.shared, "delete_vm_secret",
               [&](const Shared& s) { return secret_delete(s, h.id, std::move(std::get<0>(*parsed))); });
  });
}

template <Form form>
PyObject* secrets_list_in(PyObject* self, PyObject*) {
  return error::guard([&] {
    const HandleObject& h = native<HandleObject>(self);
    return run(h.shared, "list_vm_secrets", [&](const Shared& s) { return secret_list(s, h.id, form); });
  });
}

PyMethodDef secrets_methods[] = {
    {"set", fastcall<secrets_set>(), METH_FASTCALL | METH_KEYWORDS,
     "set($self, key, value)\n--\n\n"
     "Store a secret of the VM, creating or replacing it.\n\n"
     "Args:\n"
     "    key: the secret's name, a str.\n"
     "    value: its value, a str; it is never sent back.\n\n"
     "Returns:\n"
     "    None.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"delete", fastcall<secrets_delete>(), METH_FASTCALL | METH_KEYWORDS,
     "delete($self, key)\n--\n\n"
     "Remove a secret of the VM.\n\n"
     "Args:\n"
     "    key: the secret's name, a str.\n\n"
     "Returns:\n"
     "    None, also when there was no such secret.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"list_json", secrets_list_in<Form::Json>, METH_NOARGS,
     "list_json($self)\n--\n\n"
     "List the VM's secrets, without their values.\n\n"
     "Returns:\n"
     "    str: a JSON array of secret documents (SecretDocument).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"list", secrets_list_in<Form::Objects>, METH_NOARGS,
     "list($self)\n--\n\n"
     "List the VM's secrets, without their values.\n\n"
     "Returns:\n"
     "    list[Secret]: the secrets.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* make_secrets_handle_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle)},
      {Py_tp_methods, secrets_methods},
      {Py_tp_repr, reinterpret_cast<void*>(vm_handle_repr)},
      {Py_tp_doc, const_cast<char*>("The secrets of one VM, from Branch.secrets().\n")},
      {0, nullptr},
  };
  return make_type("SecretsHandle", sizeof(HandleObject), slots);
}

}  // namespace vessa_sdk_py
