// VM operations: thin wrappers, one RPC each, plus the readiness wait.
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "vessa_sdk/client.hpp"
#include "vessa_sdk/poll.hpp"

namespace vessa_sdk {
namespace {

namespace vm = vessa_rpc_types::types::vm;
namespace types = vessa_rpc_types::types;
namespace snapshot = vessa_rpc_types::types::vcs::snapshot;
namespace exec = vessa_rpc_types::types::resource::exec;
namespace fs = vessa_rpc_types::types::resource::filesystem;
namespace obs = vessa_rpc_types::types::vm::observability;

struct SteadyClock {
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) const {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
};

// Keeps only the part of a response a caller needs.
template <class Response, class F>
asio::awaitable<SdkResult<std::invoke_result_t<F, Response&&>>> extract(asio::awaitable<SdkResult<Response>> call,
                                                                         F pick) {
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return pick(std::move(*response));
}

// The service's boolean is not examined: a successful RPC is success.
asio::awaitable<SdkResult<void>> ignore_ok(asio::awaitable<SdkResult<types::BoolResponse>> call) {
  auto response = co_await std::move(call);
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return SdkResult<void>{};
}

// A lookup that always finds, as the readiness wait takes it.
asio::awaitable<SdkResult<std::optional<VessaClient::Vm>>> found(asio::awaitable<SdkResult<VessaClient::Vm>> call) {
  auto vm = co_await std::move(call);
  if (!vm) co_return std::unexpected(std::move(vm).error());
  co_return std::optional<VessaClient::Vm>(std::move(*vm));
}

}  // namespace

asio::awaitable<SdkResult<std::vector<VessaClient::Vm>>> VessaClient::list_vms(std::optional<vm::Status> status) const {
  return extract(rpc<vm::ListResponse>("list_vms", vm::ListRequest{status}),
                 [](vm::ListResponse r) { return std::move(r.vms); });
}

asio::awaitable<SdkResult<VessaClient::Vm>> VessaClient::create_vm(vm::CreateRequest request) const {
  return extract(rpc<vm::CreateResponse>("create_vm", std::move(request)),
                 [](vm::CreateResponse r) { return std::move(r.vm); });
}

asio::awaitable<SdkResult<std::optional<VessaClient::Vm>>> VessaClient::get_vm(vessa_base::Uuid id) const {
  return extract(rpc<vm::GetResponse>("get_vm", vm::GetRequest{id}),
                 [](vm::GetResponse r) { return std::move(r.vm); });
}

asio::awaitable<SdkResult<VessaClient::Vm>> VessaClient::get_existing_vm(vessa_base::Uuid id,
                                                                        std::string* sent_id) const {
  auto refuse_absent = [id](const vm::GetResponse& r) -> std::optional<SdkError> {
    if (r.vm) return std::nullopt;
    return SdkError(sdk_error::VmNotFound{vessa_base::to_string(id)});
  };
  return extract(rpc_inner<vm::GetResponse>("get_vm", vm::GetRequest{id}, true, refuse_absent, sent_id),
                 [](vm::GetResponse r) { return std::move(*r.vm); });
}

asio::awaitable<SdkResult<VessaClient::Vm>> VessaClient::poll_vm_ready(vessa_base::Uuid id, ReadyWait wait) const {
  SteadyClock clock;
  // Whatever ends the wait, the VM gone, failed or late, is told by the
  // last lookup: its error carries that lookup's request id.
  std::string last_id;
  auto lookup = [this, &last_id](vessa_base::Uuid vm_id) { return found(get_existing_vm(vm_id, &last_id)); };
  auto vm = co_await poll_until_ready(id, clock, lookup, wait);
  if (!vm && !vm.error().request_id() && !last_id.empty()) {
    SdkError error = std::move(vm).error();
    error.set_request_id(std::move(last_id));
    co_return std::unexpected(std::move(error));
  }
  co_return vm;
}

asio::awaitable<SdkResult<vm::Response>> VessaClient::stop_vm(vessa_base::Uuid id) const {
  return rpc<vm::Response>("stop_vm", vm::IdRequest{id});
}

asio::awaitable<SdkResult<vm::Response>> VessaClient::snapshot_vm(vessa_base::Uuid id) const {
  return rpc<vm::Response>("snapshot_vm", vm::IdRequest{id});
}

asio::awaitable<SdkResult<void>> VessaClient::delete_vm(vessa_base::Uuid id) const {
  return ignore_ok(rpc<types::BoolResponse>("delete_vm", vm::IdRequest{id}));
}

asio::awaitable<SdkResult<std::vector<snapshot::Vm>>> VessaClient::list_vm_snapshots(vessa_base::Uuid id) const {
  return extract(rpc<snapshot::ListVmResponse>("list_vm_snapshots", vm::IdRequest{id}),
                 [](snapshot::ListVmResponse r) { return std::move(r.snapshots); });
}

asio::awaitable<SdkResult<exec::OpResult>> VessaClient::exec_vm(exec::VmRequest request) const {
  return rpc<exec::OpResult>("exec_vm", std::move(request));
}

asio::awaitable<SdkResult<std::vector<obs::LogEntry>>> VessaClient::vm_logs(obs::LogsRequest request) const {
  return extract(rpc<obs::LogsResponse>("vm_logs", std::move(request)),
                 [](obs::LogsResponse r) { return std::move(r.entries); });
}

asio::awaitable<SdkResult<std::vector<fs::VmFsEntry>>> VessaClient::vm_fs_list(fs::VmFsListRequest request) const {
  return extract(rpc<fs::VmFsListResponse>("vm_fs_list", std::move(request)),
                 [](fs::VmFsListResponse r) { return std::move(r.entries); });
}

asio::awaitable<SdkResult<fs::VmFsReadResponse>> VessaClient::vm_fs_read(fs::VmFsReadRequest request) const {
  return rpc<fs::VmFsReadResponse>("vm_fs_read", std::move(request));
}

asio::awaitable<SdkResult<fs::VmFsWriteResponse>> VessaClient::vm_fs_write(fs::VmFsWriteRequest request) const {
  return rpc<fs::VmFsWriteResponse>("vm_fs_write", std::move(request));
}

asio::awaitable<SdkResult<void>> VessaClient::set_vm_secret(vessa_base::Uuid id, std::string key,
                                                            std::string value) const {
  return ignore_ok(
      rpc<types::BoolResponse>("set_vm_secret", types::SetKeyValueRequest{id, std::move(key), std::move(value)}));
}

asio::awaitable<SdkResult<std::vector<obs::Secret>>> VessaClient::list_vm_secrets(vessa_base::Uuid id) const {
  return extract(rpc<obs::ListSecretsResponse>("list_vm_secrets", types::ListKeyValuesRequest{id}),
                 [](obs::ListSecretsResponse r) { return std::move(r.secrets); });
}

asio::awaitable<SdkResult<void>> VessaClient::delete_vm_secret(vessa_base::Uuid id, std::string key) const {
  return ignore_ok(rpc<types::BoolResponse>("delete_vm_secret", types::DeleteKeyValueRequest{id, std::move(key)}));
}

}  // namespace vessa_sdk
