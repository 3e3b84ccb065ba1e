// Operations whose transport is not wired up yet.
#include "error.hpp"
#include "methods.hpp"

namespace vessa_sdk_py {
namespace {
// Every operation in this file returns this: the value error::sdk makes from the fixed message.
// Each Python method built on them therefore reports that SDK error instead of reaching the
// service.
PyObject* pending() { return error::sdk("not available in this build yet"); }
}  // namespace

// The parameters are unnamed because no operation here reads them. No Client is built, so no
// runner, tracing or usable_here check is ever reached from this file.
PyObject* construct_client(PyTypeObject*, std::optional<std::string>, std::optional<std::string>) {
  return pending();
}
PyObject* base_url(const Shared&) { return pending(); }
PyObject* get_branch(const Shared&, const std::string&) { return pending(); }
PyObject* create_branch(const Shared&, CreateArgs) { return pending(); }
PyObject* branches_json(const Shared&) { return pending(); }
PyObject* regions_json(const Shared&) { return pending(); }
PyObject* id_text(const vessa_base::Uuid&) { return pending(); }
// The handle operations take the HandleObject by reference but read neither its shared part nor
// its id.
PyObject* vm_get_json(const HandleObject&) { return pending(); }
PyObject* vm_delete(const HandleObject&) { return pending(); }
PyObject* vm_pause_json(const HandleObject&) { return pending(); }
PyObject* vm_commit_json(const HandleObject&) { return pending(); }
PyObject* vm_exec_json(const HandleObject&, std::vector<std::string>, std::optional<std::string>) {
  return pending();
}
PyObject* vm_log_json(const HandleObject&) { return pending(); }
// Limits and optional filters are not looked at either, so any value, zero or empty included,
// gives the same error.
PyObject* vm_logs_json(const HandleObject&, std::uint32_t, std::optional<std::int64_t>,
                       std::optional<std::string>) {
  return pending();
}
PyObject* fs_read(const HandleObject&, std::string) { return pending(); }
PyObject* fs_write(const HandleObject&, std::string, std::string, std::optional<std::uint32_t>) {
  return pending();
}
PyObject* fs_list(const HandleObject&, std::string) { return pending(); }
PyObject* secret_set(const HandleObject&, std::string, std::string) { return pending(); }
PyObject* secret_delete(const HandleObject&, std::string) { return pending(); }
PyObject* secret_list(const HandleObject&) { return pending(); }

}  // namespace vessa_sdk_py
