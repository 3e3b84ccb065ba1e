// FsHandle: the files of one VM, their calls and their method table.
#include "heap_type.hpp"
#include "identity.hpp"
#include "method_table.hpp"
#include "native_classes.hpp"
#include "records.hpp"

#include "vessa_sdk_py/json/filesystem.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vessa_sdk_py {
namespace {

using vessa_base::Uuid;
namespace fs_types = vessa_rpc_types::types::resource::filesystem;

// The three calls, each shared by its `_json` method and its object method.
auto read_call(const Shared& shared, Uuid id, std::string path) {
  // Each call builder constructs its request in one place. Its pending result is consumed either
  // by rendered (JSON text) or by built (Python records).
  return shared.client->vm_fs_read(fs_types::VmFsReadRequest{id, std::move(path)});
}

// mode is passed through unchanged; nullopt lets the service apply its default permissions.
auto write_call(const Shared& shared, Uuid id, std::string path, std::string text, std::optional<std::uint32_t> mode) {
  return shared.client->vm_fs_write(fs_types::VmFsWriteRequest{id, std::move(path), std::move(text), mode});
}

auto list_call(const Shared& shared, Uuid id, std::string path) {
  return shared.client->vm_fs_list(fs_types::VmFsListRequest{id, std::move(path)});
}

// json::fs_read turns the read result into the str that read_json returns.
Op read_json(const Shared& shared, Uuid id, std::string path) {
  return rendered(read_call(shared, id, std::move(path)), json::fs_read);
}

Op write_json(const Shared& shared, Uuid id, std::string path, std::string text, std::optional<std::uint32_t> mode) {
  return rendered(write_call(shared, id, std::move(path), std::move(text), mode), json::fs_write);
}

Op list_json(const Shared& shared, Uuid id, std::string path) {
  return rendered(list_call(shared, id, std::move(path)), json::fs_entries);
}

// The same call as read_json, but records::fs_text builds the Python result; the docstring gives
// it as the file's text.
Op read(const Shared& shared, Uuid id, std::string path) {
  return built(read_call(shared, id, std::move(path)), records::fs_text);
}

// records::fs_written builds the result, which the docstring gives as an int of bytes written.
Op write(const Shared& shared, Uuid id, std::string path, std::string text, std::optional<std::uint32_t> mode) {
  return built(write_call(shared, id, std::move(path), std::move(text), mode), records::fs_written);
}

Op list(const Shared& shared, Uuid id, std::string path) {
  return built(list_call(shared, id, std::move(path)), records::fs_entries);
}

using method_table::Method;

// Docstring parts that a `_json` method and its object twin share.
#define WRITE_ARGS_DOC                                                         \
  "    path: the file's absolute path, a str.\n"                              \
  "    text: the content, a str (sent as UTF-8).\n"                           \
  "    mode: permission bits such as 0o644, or None for the service's\n"      \
  "        default.\n"
// These macros are adjacent string literals joined at compile time into each .doc, and they are
// undefined right after the table.
#define WRITE_RAISES_DOC                                          \
  "Raises:\n"                                                    \
  "    VessaError: the call failed (the subclass says why).\n"   \
  "    OverflowError: mode is out of range (0 to 4294967295).\n"
// Shared by read_json and read, which name NotFoundError beyond the generic VessaError.
#define READ_RAISES_DOC                                           \
  "Raises:\n"                                                    \
  "    NotFoundError: there is no such file.\n"                  \
  "    VessaError: the call failed (the subclass says why).\n"

// Each entry binds a native function to its argument converters, listed in the same order as
// .params. For example, write has four names matching Text, Text, OptU32 and Timeout. The object
// methods add a timeout parameter that their `_json` twins lack, and each twin pair carries the
// same span string.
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
               READ_RAISES_DOC},
    Method<write_json, args::Text, args::Text, args::OptU32>{
        .name = "write_json",
        .params = {"path", "text", "mode"},
        .span = "vm_fs_write",
        .doc = "Write a text file of the VM, creating its parent directories.\n\n"
               "Args:\n"
               WRITE_ARGS_DOC "\n"
               "Returns:\n"
               "    str: a file-write document (FileWriteDocument: bytes_written).\n\n"
               WRITE_RAISES_DOC},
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
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<read, args::Text, args::Timeout>{
        .name = "read",
        .params = {"path", "timeout"},
        .span = "vm_fs_read",
        .doc = "Read a text file of the VM: read_json's text.\n\n"
               "Args:\n"
               "    path: the file's absolute path, a str.\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    str: the file's text.\n\n"
               READ_RAISES_DOC},
    Method<write, args::Text, args::Text, args::OptU32, args::Timeout>{
        .name = "write",
        .params = {"path", "text", "mode", "timeout"},
        .span = "vm_fs_write",
        .doc = "Write a text file of the VM, creating its parent directories.\n\n"
               "Args:\n"
               WRITE_ARGS_DOC
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    int: the number of bytes written.\n\n"
               WRITE_RAISES_DOC},
    Method<list, args::Text, args::Timeout>{
        .name = "list",
        .params = {"path", "timeout"},
        .span = "vm_fs_list",
        .doc = "List a directory of the VM: list_json as objects.\n\n"
               "Args:\n"
               "    path: the directory's absolute path, a str.\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    list[FsEntry]: its entries.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"});
#undef WRITE_ARGS_DOC
#undef WRITE_RAISES_DOC
#undef READ_RAISES_DOC

}  // namespace

// no_constructor stops Python code from creating an FsHandle directly; the type docstring points
// to Branch.fs() as the way to get one. The slot array ends with the zero entry that
// PyType_FromSpec requires.
PyTypeObject* make_fs_handle_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle)},
      {Py_tp_methods, method_table::defs<kMethods>()},
      {Py_tp_repr, reinterpret_cast<void*>(vm_handle_repr)},
      {Py_tp_doc, const_cast<char*>("The files of one VM, from Branch.fs().\n")},
      {0, nullptr},
  };
  // Instances are sized as HandleObject, whose shared state and VM id the repr and the methods
  // read.
  return make_type("FsHandle", sizeof(HandleObject), slots);
}

}  // namespace vessa_sdk_py
