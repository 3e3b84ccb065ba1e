#include "methods.hpp"
#include "records.hpp"

#include "vessa_sdk_py/json/branch.hpp"
#include "vessa_sdk_py/json/commit.hpp"
#include "vessa_sdk_py/json/exec.hpp"
#include "vessa_sdk_py/json/observability.hpp"

namespace vessa_sdk_py {

using vessa_sdk::SdkError;
using vessa_sdk::SdkResult;
using vessa_sdk::VessaClient;

PyObject* id_text(const vessa_base::Uuid& id) {
  std::string text = vessa_base::to_string(id);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

namespace {
// An answer without a VM is this method's own failure.
asio::awaitable<SdkResult<VessaClient::Vm>> get_existing_vm(std::shared_ptr<VessaClient> client,
                                                            vessa_base::Uuid id) {
  auto vm = co_await client->get_vm(id);
  if (!vm) co_return std::unexpected(std::move(vm).error());
  if (!*vm) co_return std::unexpected(SdkError(vessa_sdk::sdk_error::VmNotFound{vessa_base::to_string(id)}));
  co_return std::move(**vm);
}

// stop_vm and snapshot_vm answer with the VM record; both render it as a commit.
std::expected<std::string, json::JsonError> commit_of(const vessa_rpc_types::types::vm::Response& response) {
  return json::commit_from_vm(response.vm);
}
}  // namespace

Op vm_get_json(const Shared& shared, Uuid id, Form form) {
  return answer(get_existing_vm(shared.client, id), form, json::branch, records::vm_info);
}

Op vm_delete(const Shared& shared, Uuid id) { return action(shared.client->delete_vm(id)); }

Op vm_pause_json(const Shared& shared, Uuid id, Form form) {
  return answer(shared.client->stop_vm(id), form, commit_of, records::commit_of_vm);
}

Op vm_commit_json(const Shared& shared, Uuid id, Form form) {
  return answer(shared.client->snapshot_vm(id), form, commit_of, records::commit_of_vm);
}

Op vm_exec_json(const Shared& shared, Uuid id, std::vector<std::string> command,
                std::optional<std::string> working_dir, Form form, bool check) {
  vessa_rpc_types::types::resource::exec::VmRequest request;
  request.vm_id = id;
  request.command = std::move(command);
  request.working_dir = std::move(working_dir);
  return answer(shared.client->exec_vm(std::move(request)), form, json::exec,
                [check](const vessa_rpc_types::types::resource::exec::OpResult& r) {
                  return records::exec_result(r, check);
                });
}

Op vm_log_json(const Shared& shared, Uuid id, Form form) {
  return answer(shared.client->list_vm_snapshots(id), form, json::commits, records::commits);
}

Op vm_logs_json(const Shared& shared, Uuid id, std::uint32_t limit, std::optional<std::int64_t> since,
                std::optional<std::string> stream, Form form) {
  vessa_rpc_types::types::vm::observability::LogsRequest request;
  request.vm_id = id;
  request.limit = limit;
  request.since = since;
  request.stream = std::move(stream);
  return answer(shared.client->vm_logs(std::move(request)), form, json::logs, records::log_entries);
}

}  // namespace vessa_sdk_py
