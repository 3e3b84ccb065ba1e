#pragma once
// The SDK's handle on the service: server URL, token and one HTTP client.
// Every typed operation is one RPC through the pipeline below.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "rpc_wire/frame.hpp"
#include "vessa/log.hpp"
#include "vessa/uuid.hpp"
#include "vessa_http/client.hpp"
#include "vessa_rpc_types/types.hpp"
#include "vessa_rpc_types/types/network.hpp"
#include "vessa_rpc_types/types/resource/exec.hpp"
#include "vessa_rpc_types/types/resource/filesystem.hpp"
#include "vessa_rpc_types/types/vcs/snapshot.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_rpc_types/types/vm/observability.hpp"
#include "vessa_sdk/call_timeout.hpp"
#include "vessa_sdk/call_trace.hpp"
#include "vessa_sdk/error.hpp"
#include "vessa_sdk/poll.hpp"
#include "vessa_sdk/rpc.hpp"

namespace vessa_sdk {

template <class T>
using SdkResult = std::expected<T, SdkError>;

// Shared by a Python Client and every handle derived from it. Immutable after
// construction except the one-shot preflight flag and the closed flag, which
// its views share. Coroutines returned by the members refer to the client: keep it
// alive until they finish.
class VessaClient {
 public:
  // Nothing is validated or sent: a server text that is not a URL fails at
  // the first request. https selects the HTTP/3-only transport.
  static SdkResult<std::shared_ptr<VessaClient>> create(std::string server, std::string token);

  // Installs the TLS stack's default cryptographic provider once per process.
  static void ensure_tls_provider();
  // How many times this process installed it: 0 before the first client, then 1.
  static unsigned tls_provider_installs() noexcept;

  // Exactly as given to create(), trailing "/" included.
  std::string_view server() const noexcept { return server_; }
  bool admin() const noexcept { return admin_; }
  bool debug() const noexcept { return debug_; }
  bool preflight_logged() const noexcept { return preflight_logged_->load(); }
  // Flips the preflight flag from false to true; true only for the one
  // caller that did.
  bool claim_preflight() const noexcept;
  const std::shared_ptr<vessa_http::HttpClient>& http() const noexcept { return http_; }

  // Closes the HTTP client (see HttpClient::close: never waits) for this
  // client and every view of it; later calls fail at once. Any thread, any
  // number of times.
  void close() const;
  bool closed() const noexcept { return closed_->load(std::memory_order_acquire); }

  // A view of this client for one call: same server, token, HTTP client and
  // preflight flag; every RPC made through it sends `trace`'s headers and
  // adds its record to `trace`.
  std::shared_ptr<VessaClient> traced(std::shared_ptr<CallTrace> trace) const;

  // A view of this client whose every RPC is held to `timeout`; it shares
  // everything else, as traced() does.
  std::shared_ptr<VessaClient> with_timeout(CallTimeout timeout) const;
  const CallTimeout& timeout() const noexcept { return timeout_; }

  // ---- RPC pipeline ----

  template <class Response, class Request>
  asio::awaitable<SdkResult<Response>> rpc(std::string method, Request request) const {
    return rpc_inner<Response>(std::move(method), std::move(request), true);
  }

  // No answer is refused for what it holds.
  struct AcceptAny {
    template <class Response>
    std::optional<SdkError> operator()(const Response&) const { return std::nullopt; }
  };

  // `refuse` may turn a decoded answer into the call's error, which then
  // carries the request's id and status like any other. `sent_id`, when
  // given, receives the request id (it must outlive the awaitable).
  template <class Response, class Request, class Refuse = AcceptAny>
  asio::awaitable<SdkResult<Response>> rpc_inner(std::string method, Request request, bool show_activity,
                                                 Refuse refuse = {}, std::string* sent_id = nullptr) const;

  // One exchange with its logging and diagnostics; any status is a response.
  asio::awaitable<SdkResult<vessa_http::Response>> send_rpc_request(
      std::string url, std::vector<std::uint8_t> body, std::optional<vessa_base::Uuid> idempotency_key,
      CallTimeout timeout, bool show_activity, bool admin, bool debug, vessa_log::Span span = {},
      std::string* request_id = nullptr, vessa_http::EarlyData early = vessa_http::EarlyData::Refuse) const;

  // ---- Operations ----

  using Vm = vessa_rpc_types::types::vm::Vm;

  asio::awaitable<SdkResult<std::vector<vessa_rpc_types::types::network::Region>>> list_regions() const;
  asio::awaitable<SdkResult<std::vector<Vm>>> list_vms(
      std::optional<vessa_rpc_types::types::vm::Status> status = std::nullopt) const;
  asio::awaitable<SdkResult<Vm>> create_vm(vessa_rpc_types::types::vm::CreateRequest request) const;
  asio::awaitable<SdkResult<std::optional<Vm>>> get_vm(vessa_base::Uuid id) const;
  // get_vm, where an answer without the VM is VmNotFound (with the request's
  // id); `sent_id` as for rpc_inner.
  asio::awaitable<SdkResult<Vm>> get_existing_vm(vessa_base::Uuid id, std::string* sent_id = nullptr) const;
  // Looks the VM up (by default once a second for up to 600 s) until it runs
  // or fails.
  asio::awaitable<SdkResult<Vm>> poll_vm_ready(vessa_base::Uuid id, ReadyWait wait = {}) const;
  asio::awaitable<SdkResult<vessa_rpc_types::types::vm::Response>> stop_vm(vessa_base::Uuid id) const;
  asio::awaitable<SdkResult<vessa_rpc_types::types::vm::Response>> snapshot_vm(vessa_base::Uuid id) const;
  asio::awaitable<SdkResult<void>> delete_vm(vessa_base::Uuid id) const;
  asio::awaitable<SdkResult<std::vector<vessa_rpc_types::types::vcs::snapshot::Vm>>> list_vm_snapshots(
      vessa_base::Uuid id) const;
  asio::awaitable<SdkResult<vessa_rpc_types::types::resource::exec::OpResult>> exec_vm(
      vessa_rpc_types::types::resource::exec::VmRequest request) const;
  asio::awaitable<SdkResult<std::vector<vessa_rpc_types::types::vm::observability::LogEntry>>> vm_logs(
      vessa_rpc_types::types::vm::observability::LogsRequest request) const;
  asio::awaitable<SdkResult<std::vector<vessa_rpc_types::types::resource::filesystem::VmFsEntry>>> vm_fs_list(
      vessa_rpc_types::types::resource::filesystem::VmFsListRequest request) const;
  asio::awaitable<SdkResult<vessa_rpc_types::types::resource::filesystem::VmFsReadResponse>> vm_fs_read(
      vessa_rpc_types::types::resource::filesystem::VmFsReadRequest request) const;
  asio::awaitable<SdkResult<vessa_rpc_types::types::resource::filesystem::VmFsWriteResponse>> vm_fs_write(
      vessa_rpc_types::types::resource::filesystem::VmFsWriteRequest request) const;
  asio::awaitable<SdkResult<void>> set_vm_secret(vessa_base::Uuid id, std::string key, std::string value) const;
  asio::awaitable<SdkResult<std::vector<vessa_rpc_types::types::vm::observability::Secret>>> list_vm_secrets(
      vessa_base::Uuid id) const;
  asio::awaitable<SdkResult<void>> delete_vm_secret(vessa_base::Uuid id, std::string key) const;

  // Only create() can name the key, so every client went through it.
  class Key {
    friend class VessaClient;
    Key() = default;
  };
  VessaClient(Key, std::string server, std::string token, std::shared_ptr<vessa_http::HttpClient> http);
  VessaClient& operator=(const VessaClient&) = delete;

 private:
  // What an error of one call can report besides its kind.
  struct CallContext {
    std::string request_id;
    std::optional<std::uint16_t> status;
    SdkError attach(SdkError error) const;
  };

  // Steps shared by every message type: url, key, exchange under progress
  // reports, status handling; gives the body of a 2xx response.
  asio::awaitable<SdkResult<std::vector<std::uint8_t>>> rpc_exchange(std::string method,
                                                                      std::vector<std::uint8_t> frame,
                                                                      bool show_activity, vessa_log::Span span,
                                                                      CallContext& context) const;

  // Only the views copy a client, so that a view shares the preflight flag.
  VessaClient(const VessaClient&) = default;

  std::string server_;
  std::string token_;
  std::shared_ptr<vessa_http::HttpClient> http_;
  // Set when the token must not go to the server over plain HTTP: every
  // request then fails with this text before anything is sent.
  std::optional<std::string> plain_http_refusal_;
  bool admin_ = false;
  bool debug_ = false;
  std::shared_ptr<std::atomic<bool>> preflight_logged_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CallTrace> trace_;  // only in a traced view
  CallTimeout timeout_;
};

template <class Response, class Request, class Refuse>
asio::awaitable<SdkResult<Response>> VessaClient::rpc_inner(std::string method, Request request, bool show_activity,
                                                            Refuse refuse, std::string* sent_id) const {
  CallContext context;
  context.request_id = new_request_id();
  if (sent_id) *sent_id = context.request_id;
  vessa_log::Span span = open_rpc_span(method, show_activity, context.request_id);
  auto frame = rpc_wire::frame::request(method, request);
  if (!frame) {
    co_return std::unexpected(SdkError(sdk_error::SerializeRequest{std::move(method), std::move(frame).error()}));
  }
  const std::int64_t started = trace_ ? CallTrace::now_unix_ns() : 0;
  auto body = co_await rpc_exchange(method, std::move(*frame), show_activity, span, context);
  SdkResult<Response> result =
      body ? decode_rpc_response<Response>(method, *body) : std::unexpected(std::move(body).error());
  if (result) {
    if (std::optional<SdkError> refused = refuse(*result)) result = std::unexpected(std::move(*refused));
  }
  if (!result) result = std::unexpected(context.attach(std::move(result).error()));
  if (trace_) {
    trace_->record(RpcRecord{std::move(method), started, CallTrace::now_unix_ns(), context.request_id,
                             result.has_value()});
  }
  co_return std::move(result);
}

}  // namespace vessa_sdk
