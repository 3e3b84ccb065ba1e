// FsHandle and SecretsHandle operations.
#include "bridge.hpp"
#include "methods.hpp"

#include "vessa_sdk_py/json/filesystem.hpp"
#include "vessa_sdk_py/json/observability.hpp"

namespace vessa_sdk_py {

namespace fs_types = vessa_rpc_types::types::resource::filesystem;

PyObject* fs_read(const HandleObject& fs, std::string path) {
  return json_call(fs.shared, fs.shared.client->vm_fs_read(fs_types::VmFsReadRequest{fs.id, std::move(path)}),
                   json::fs_read);
}

PyObject* fs_write(const HandleObject& fs, std::string path, std::string text, std::optional<std::uint32_t> mode) {
  return json_call(
      fs.shared,
      fs.shared.client->vm_fs_write(fs_types::VmFsWriteRequest{fs.id, std::move(path), std::move(text), mode}),
      json::fs_write);
}

PyObject* fs_list(const HandleObject& fs, std::string path) {
  return json_call(fs.shared, fs.shared.client->vm_fs_list(fs_types::VmFsListRequest{fs.id, std::move(path)}),
                   json::fs_entries);
}

PyObject* secret_set(const HandleObject& secrets, std::string key, std::string value) {
  return action_call(secrets.shared, secrets.shared.client->set_vm_secret(secrets.id, std::move(key), std::move(value)));
}

PyObject* secret_delete(const HandleObject& secrets, std::string key) {
  return action_call(secrets.shared, secrets.shared.client->delete_vm_secret(secrets.id, std::move(key)));
}

PyObject* secret_list(const HandleObject& secrets) {
  return json_call(secrets.shared, secrets.shared.client->list_vm_secrets(secrets.id), json::secrets);
}

}  // namespace vessa_sdk_py
