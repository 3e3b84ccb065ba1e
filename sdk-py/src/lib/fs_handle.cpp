// FsHandle: the files of one VM, their calls and their method table.
#include "method_table.hpp"
#include "objects.hpp"

#include "vessa_sdk_py/json/filesystem.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vessa_sdk_py {
namespace {

using vessa_base::Uuid;
namespace fs_types = vessa_rpc_types::types::resource::filesystem;

Op read_json(const Shared& shared, Uuid id, std::string path) {
  return rendered(shared.client->vm_fs_read(fs_types::VmFsReadRequest{id, std::move(path)}), json::fs_read);
}

Op write_json(const Shared& shared, Uuid id, std::string path, std::string text, std::optional<std::uint32_t> mode) {
  return rendered(shared.client->vm_fs_write(fs_types::VmFsWriteRequest{id, std::move(path), std::move(text), mode}),
                  json::fs_write);
}

Op list_json(const Shared& shared, Uuid id, std::string path) {
  return rendered(shared.client->vm_fs_list(fs_types::VmFsListRequest{id, std::move(path)}), json::fs_entries);
}

using method_table::Method;

constexpr auto kMethods = method_table::table<HandleObject>(
    "FsHandle",
    Method<read_json, args::Text>{
        .name = "read_json",
        .params = {"path"},
        .span = "vm_fs_read",
        .doc = "Read a text file of the VM.\n\n"
               "Args:\n"
               "    path: the file's absolute path, a str.\n\n"
               "Returns:\n"
               "    str: a file-read document (FileReadDocument: path, text).\n\n"
               "Raises:\n"
               "    NotFoundError: there is no such file.\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<write_json, args::Text, args::Text, args::OptU32>{
        .name = "write_json",
        .params = {"path", "text", "mode"},
        .span = "vm_fs_write",
        .doc = "Write a text file of the VM, creating its parent directories.\n\n"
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
    Method<list_json, args::Text>{
        .name = "list_json",
        .params = {"path"},
        .span = "vm_fs_list",
        .doc = "List a directory of the VM.\n\n"
               "Args:\n"
               "    path: the directory's absolute path, a str.\n\n"
               "Returns:\n"
               "    str: a JSON array of entry documents (FsEntryDocument).\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"});

}  // namespace

PyTypeObject* make_fs_handle_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle)},
      {Py_tp_methods, method_table::defs<kMethods>()},
      {Py_tp_repr, reinterpret_cast<void*>(vm_handle_repr)},
      {Py_tp_doc, const_cast<char*>("The files of one VM, from Branch.fs().\n")},
      {0, nullptr},
  };
  return make_type("FsHandle", sizeof(HandleObject), slots);
}

}  // namespace vessa_sdk_py
