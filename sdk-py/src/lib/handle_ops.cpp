// FsHandle and SecretsHandle operations.
#include "methods.hpp"

#include "vessa_sdk_py/json/filesystem.hpp"
#include "vessa_sdk_py/json/observability.hpp"

namespace vessa_sdk_py {

namespace fs_types = vessa_rpc_types::types::resource::filesystem;

Op fs_read(const Shared& shared, Uuid id, std::string path) {
  return rendered(shared.client->vm_fs_read(fs_types::VmFsReadRequest{id, std::move(path)}), json::fs_read);
}

Op fs_write(const Shared& shared, Uuid id, std::string path, std::string text, std::optional<std::uint32_t> mode) {
  return rendered(shared.client->vm_fs_write(fs_types::VmFsWriteRequest{id, std::move(path), std::move(text), mode}),
                  json::fs_write);
}

Op fs_list(const Shared& shared, Uuid id, std::string path) {
  return rendered(shared.client->vm_fs_list(fs_types::VmFsListRequest{id, std::move(path)}), json::fs_entries);
}

Op secret_set(const Shared& shared, Uuid id, std::string key, std::string value) {
  return action(shared.client->set_vm_secret(id, std::move(key), std::move(value)));
}

Op secret_delete(const Shared& shared, Uuid id, std::string key) {
  return action(shared.client->delete_vm_secret(id, std::move(key)));
}

Op secret_list(const Shared& shared, Uuid id) { return rendered(shared.client->list_vm_secrets(id), json::secrets); }

}  // namespace vessa_sdk_py
