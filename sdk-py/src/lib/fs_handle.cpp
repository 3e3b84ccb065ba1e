#include "args.hpp"
#include "error.hpp"
#include "methods.hpp"
#include "objects.hpp"

namespace vessa_sdk_py {
namespace {

// Each method twice: the `_json` text and the object, named `json` and `object`.
template <Form form>
constexpr const char* name_of(const char* json, const char* object) {
  return form == Form::Json ? json : object;
}

template <Form form>
PyObject* fs_read_in(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Text>(name_of<form>("FsHandle.read_json()", "FsHandle.read()"), {"path"}, a, n,
                                          kw);
    if (!parsed) return nullptr;
    const HandleObject& h = native<HandleObject>(self);
    return run(h.shared, "vm_fs_read",
               [&](const Shared& s) { return fs_read(s, h.id, std::move(std::get<0>(*parsed)), form); });
  });
}

template <Form form>
PyObject* fs_write_in(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Text, args::Text, args::OptU32>(
        name_of<form>("FsHandle.write_json()", "FsHandle.write()"), {"path", "text", "mode"}, a, n, kw);
    if (!parsed) return nullptr;
    auto& [path, text, mode] = *parsed;
    const HandleObject& h = native<HandleObject>(self);
    return run(h.shared, "vm_fs_write", [&](const Shared& s) {
      return fs_write(s, h.id, std::move(path), std::move(text), mode, form);
    });
  });
}

template <Form form>
PyObject* fs_list_in(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Text>(name_of<form>("FsHandle.list_json()", "FsHandle.list()"), {"path"}, a, n,
                                          kw);
    if (!parsed) return nullptr;
    const HandleObject& h = native<HandleObject>(self);
    return run(h.shared, "vm_fs_list",
               [&](const Shared& s) { return fs_list(s, h.id, std::move(std::get<0>(*parsed)), form); });
  });
}

PyMethodDef fs_methods[] = {
    {"read_json", fastcall<fs_read_in<Form::Json>>(), METH_FASTCALL | METH_KEYWORDS,
     "read_json($self, path)\n--\n\n"
     "Read a text file of the VM.\n\n"
     "Args:\n"
     "    path: the file's absolute path, a str.\n\n"
     "Returns:\n"
     "    str: a file-read document (FileReadDocument: path, text).\n\n"
     "Raises:\n"
     "    NotFoundError: there is no such file.\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"write_json", fastcall<fs_write_in<Form::Json>>(), METH_FASTCALL | METH_KEYWORDS,
     "write_json($self, path, text, mode=None)\n--\n\n"
     "Write a text file of the VM, creating its parent directories.\n\n"
     "Args:\n"
     "    path: the file's absolute path, a str.\n"
     "    text: the content, a str (sent as UTF-8).\n"
     "    mode: permission bits such as 0o644, or None for the service's\n"
     "        default.\n\n"
     "Returns:\n"
     "    str: a file-write document (FileWriteDocument: bytes_written).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"
     "    OverflowError: mode is out of range (0 to 4294967295).\n"},
    {"list_json", fastcall<fs_list_in<Form::Json>>(), METH_FASTCALL | METH_KEYWORDS,
     "list_json($self, path)\n--\n\n"
     "List a directory of the VM.\n\n"
     "Args:\n"
     "    path: the directory's absolute path, a str.\n\n"
     "Returns:\n"
     "    str: a JSON array of entry documents (FsEntryDocument).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"read", fastcall<fs_read_in<Form::Objects>>(), METH_FASTCALL | METH_KEYWORDS,
     "read($self, path)\n--\n\n"
     "Read a text file of the VM.\n\n"
     "Args:\n"
     "    path: the file's absolute path, a str.\n\n"
     "Returns:\n"
     "    str: the file's text.\n\n"
     "Raises:\n"
     "    NotFoundError: there is no such file.\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"write", fastcall<fs_write_in<Form::Objects>>(), METH_FASTCALL | METH_KEYWORDS,
     "write($self, path, text, mode=None)\n--\n\n"
     "Write a text file of the VM, creating its parent directories.\n\n"
     "Args:\n"
     "    path: the file's absolute path, a str.\n"
     "    text: the content, a str (sent as UTF-8).\n"
     "    mode: permission bits such as 0o644, or None for the service's\n"
     "        default.\n\n"
     "Returns:\n"
     "    int: the number of bytes written.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"
     "    OverflowError: mode is out of range (0 to 4294967295).\n"},
    {"list", fastcall<fs_list_in<Form::Objects>>(), METH_FASTCALL | METH_KEYWORDS,
     "list($self, path)\n--\n\n"
     "List a directory of the VM.\n\n"
     "Args:\n"
     "    path: the directory's absolute path, a str.\n\n"
     "Returns:\n"
     "    list[FsEntry]: its entries.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject* make_fs_handle_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle)},
      {Py_tp_methods, fs_methods},
      {Py_tp_repr, reinterpret_cast<void*>(vm_handle_repr)},
      {Py_tp_doc, const_cast<char*>("The files of one VM, from Branch.fs().\n")},
      {0, nullptr},
  };
  return make_type("FsHandle", sizeof(HandleObject), slots);
}

}  // namespace vessa_sdk_py
