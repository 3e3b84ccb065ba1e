/*
 * Turns VM requests on the shared client into Op values that a runner completes later. Each
 * function starts one client call and passes it either to rendered, with a json renderer that
 * makes the reply into JSON text, or to action when the reply carries no document. Calls that need
 * a request record fill it from the arguments and move it into the client. id_text hands a Uuid to
 * Python as a str.
 */
#include "methods.hpp"

#include "vessa_sdk_py/json/branch.hpp"
#include "vessa_sdk_py/json/commit.hpp"
#include "vessa_sdk_py/json/exec.hpp"
#include "vessa_sdk_py/json/observability.hpp"

namespace vessa_sdk_py {

using vessa_sdk::SdkError;
using vessa_sdk::SdkResult;
using vessa_sdk::VessaClient;

// Builds the str from the exact byte count of the text form; PyUnicode_FromStringAndSize returns
// null with a Python error set if that fails.
PyObject* id_text(const vessa_base::Uuid& id) {
  std::string text = vessa_base::to_string(id);
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

namespace {
// stop_vm and snapshot_vm answer with the VM record; both render it as a commit.
std::expected<std::string, json::JsonError> commit_of(const vessa_rpc_types::types::vm::Response& response) {
  return json::commit_from_vm(response.vm);
}
}  // namespace

Op vm_get_json(const Shared& shared, Uuid id) { return rendered(shared.client->get_existing_vm(id), json::branch); }

Op vm_wait_until_ready(const Shared& shared, Uuid id, std::chrono::nanoseconds limit,
                       std::chrono::nanoseconds interval) {
  return action(shared.client->poll_vm_ready(id, vessa_sdk::ReadyWait{limit, interval, true}));
}

Op vm_delete(const Shared& shared, Uuid id) { return action(shared.client->delete_vm(id)); }

Op vm_pause_json(const Shared& shared, Uuid id) { return rendered(shared.client->stop_vm(id), commit_of); }

Op vm_commit_json(const Shared& shared, Uuid id) { return rendered(shared.client->snapshot_vm(id), commit_of); }

Op vm_exec_json(const Shared& shared, Uuid id, std::vector<std::string> command,
                std::optional<std::string> working_dir) {
  vessa_rpc_types::types::resource::exec::VmRequest request;
  request.vm_id = id;
  request.command = std::move(command);
  request.working_dir = std::move(working_dir);
  return rendered(shared.client->exec_vm(std::move(request)), json::exec);
}

// Despite the name, this lists the VM's snapshots and renders them as commits; vm_logs_json below
// is the one that fetches log lines.
Op vm_log_json(const Shared& shared, Uuid id) {
  return rendered(shared.client->list_vm_snapshots(id), json::commits);
}

Op vm_logs_json(const Shared& shared, Uuid id, std::uint32_t limit, std::optional<std::int64_t> since,
                std::optional<std::string> stream) {
  vessa_rpc_types::types::vm::observability::LogsRequest request;
  request.vm_id = id;
  request.limit = limit;
  request.since = since;
  request.stream = std::move(stream);
  return rendered(shared.client->vm_logs(std::move(request)), json::logs);
}

}  // namespace vessa_sdk_py
