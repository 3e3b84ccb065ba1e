// FsHandle and SecretsHandle operations.
#include "methods.hpp"
#include "records.hpp"

#include "vessa_sdk_py/json/filesystem.hpp"
#include "vessa_sdk_py/json/observability.hpp"

namespace vessa_sdk_py {

namespace fs_types = vessa_rpc_types::types::resource::filesystem;

// answer chooses by form between the JSON renderer and the record builder, so one function serves
// both output shapes.
Op fs_read(const Shared& shared, Uuid id, std::string path, Form form) {
  return answer(shared.client->vm_fs_read(fs_types::VmFsReadRequest{id, std::move(path)}), form, json::fs_read,
                records::fs_text);
}

Op fs_write(const Shared& shared, Uuid id, std::string path, std::string text, std::optional<std::uint32_t> mode,
            Form form) {
  return answer(shared.client->vm_fs_write(fs_types::VmFsWriteRequest{id, std::move(path), std::move(text), mode}),
                form, json::fs_write, records::fs_written);
}

Op fs_list(const Shared& shared, Uuid id, std::string path, Form form) {
  return answer(shared.client->vm_fs_list(fs_types::VmFsListRequest{id, std::move(path)}), form, json::fs_entries,
                records::fs_entries);
}

// Setting and deleting secrets return no data, so action is used in place of answer.
Op secret_set(const Shared& shared, Uuid id, std::string key, std::string value) {
  return action(shared.client->set_vm_secret(id, std::move(key), std::move(value)));
}

Op secret_delete(const Shared& shared, Uuid id, std::string key) {
  return action(shared.client->delete_vm_secret(id, std::move(key)));
}

// Listing secrets, like the filesystem calls, yields either JSON via json::secrets or objects via
// records::secrets, chosen by form.
Op secret_list(const Shared& shared, Uuid id, Form form) {
  return answer(shared.client->list_vm_secrets(id), form, json::secrets, records::secrets);
}

}  // namespace vessa_sdk_py
