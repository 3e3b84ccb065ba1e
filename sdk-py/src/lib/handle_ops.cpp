// FsHandle and SecretsHandle operations.
#include "methods.hpp"

#include "vessa_sdk_py/json/filesystem.hpp"
#include "vessa_sdk_py/json/observability.hpp"

namespace vessa_sdk_py {

namespace fs_types = vessa_rpc_types::types::resource::filesystem;

Op fs_read(const HandleObject& fs, std::string path) {
  return rendered(fs.shared.client->vm_fs_read(fs_types::VmFsReadRequest{fs.id, std::move(path)}),
                   json::fs_read);
}

Op fs_write(const HandleObject& fs, std::string path, std::string text, std::optional<std::uint32_t> mode) {
  return rendered(
      fs.shared.client->vm_fs_write(fs_types::VmFsWriteRequest{fs.id, std::move(path), std::move(text), mode}),
      json::fs_write);
}

Op fs_list(const HandleObject& fs, std::string path) {
  return rendered(fs.shared.client->vm_fs_list(fs_types::VmFsListRequest{fs.id, std::move(path)}),
                   json::fs_entries);
}

Op secret_set(const HandleObject& secrets, std::string key, std::string value) {
  return action(secrets.shared.client->set_vm_secret(secrets.id, std::move(key), std::move(value)));
}

Op secret_delete(const HandleObject& secrets, std::string key) {
  return action(secrets.shared.client->delete_vm_secret(secrets.id, std::move(key)));
}

Op secret_list(const HandleObject& secrets) {
  return rendered(secrets.shared.client->list_vm_secrets(secrets.id), json::secrets);
}

}  // namespace vessa_sdk_py
