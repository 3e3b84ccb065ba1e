// FsHandle and SecretsHandle operations.
#include "bridge.hpp"
#include "methods.hpp"

#include "vessa_sdk_py/json/filesystem.hpp"
#include "vessa_sdk_py/json/observability.hpp"

namespace vessa_sdk_py {

namespace fs_types = vessa_rpc_types::types::resource::filesystem;

PyObject* fs_read(const HandleObject& fs, std::string path) {
  auto response = block_on_sdk(fs.shared, fs.shared.client->vm_fs_read(fs_types::VmFsReadRequest{fs.id, std::move(path)}));
  if (!response) return nullptr;
  return text_result(json::fs_read(*response));
}

PyObject* fs_write(const HandleObject& fs, std::string path, std::string text, std::optional<std::uint32_t> mode) {
  auto response = block_on_sdk(
      fs.shared, fs.shared.client->vm_fs_write(fs_types::VmFsWriteRequest{fs.id, std::move(path), std::move(text), mode}));
  if (!response) return nullptr;
  return text_result(json::fs_write(*response));
}

PyObject* fs_list(const HandleObject& fs, std::string path) {
  auto entries = block_on_sdk(fs.shared, fs.shared.client->vm_fs_list(fs_types::VmFsListRequest{fs.id, std::move(path)}));
  if (!entries) return nullptr;
  return text_result(json::fs_entries(*entries));
}

PyObject* secret_set(const HandleObject& secrets, std::string key, std::string value) {
  if (!block_on_sdk(secrets.shared, secrets.shared.client->set_vm_secret(secrets.id, std::move(key), std::move(value))))
    return nullptr;
  return none_result();
}

PyObject* secret_delete(const HandleObject& secrets, std::string key) {
  if (!block_on_sdk(secrets.shared, secrets.shared.client->delete_vm_secret(secrets.id, std::move(key)))) return nullptr;
  return none_result();
}

PyObject* secret_list(const HandleObject& secrets) {
  auto list = block_on_sdk(secrets.shared, secrets.shared.client->list_vm_secrets(secrets.id));
  if (!list) return nullptr;
  return text_result(json::secrets(*list));
}

}  // namespace vessa_sdk_py
