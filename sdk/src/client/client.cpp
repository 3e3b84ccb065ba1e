/*
 * Builds the SDK client and carries one RPC from its request frame to either response bytes or a
 * typed error. create sets up the process-wide TLS backend and the HTTP client, and stores a
 * refusal for clear-text servers. rpc_exchange picks the idempotency key, the timeout and the
 * early-data policy, hands them to send_rpc_request, and then maps the HTTP status and body to a
 * result. send_rpc_request checks the stored refusal, logs a one-time preflight, and turns a
 * failed attempt into a timeout, connection or request diagnostic. traced and with_timeout return
 * copies of the client that differ from it in one field.
 */
#include "vessa_sdk/client.hpp"

#include <gnutls/gnutls.h>

#include <mutex>

#include "client_log.hpp"
#include "vessa_config/variables.hpp"
#include "vessa_rpc_types/error.hpp"
#include "vessa_rpc_types/ops.hpp"
#include "vessa_sdk/activity.hpp"
#include "vessa_sdk/diagnostics.hpp"
#include "vessa_sdk/server_url.hpp"
#include "vessa_sdk/utf8_lossy.hpp"

namespace vessa_sdk {
namespace {
// Guards the one-time backend initialisation for every client in the process.
std::once_flag tls_provider_installed;
// Only the call_once body increments this, so it reads 0 before the first create and 1 after it,
// however many clients follow.
std::atomic<unsigned> tls_provider_install_count{0};
}  // namespace

void VessaClient::ensure_tls_provider() {
  std::call_once(tls_provider_installed, [] {
    // GnuTLS keeps one process-wide crypto backend; if another component
    // initialised it first, that set-up stays and this result is irrelevant.
    (void)gnutls_global_init();
    tls_provider_install_count.fetch_add(1);
  });
}

// Reports the counter above, which stays at 1 after any number of create calls.
unsigned VessaClient::tls_provider_installs() noexcept { return tls_provider_install_count.load(); }

VessaClient::VessaClient(Key, std::string server, std::string token, std::shared_ptr<vessa_http::HttpClient> http)
    : server_(std::move(server)), token_(std::move(token)), http_(std::move(http)) {}

SdkResult<std::shared_ptr<VessaClient>> VessaClient::create(std::string server, std::string token) {
  ensure_tls_provider();
  auto http = vessa_http::HttpClient::build(server);
  // A failure to build the HTTP client is the only error create returns; a refused server still
  // yields a client.
  if (!http) return std::unexpected(SdkError(sdk_error::BuildHttpClient{std::move(http).error()}));
  // Read here, once: construction is the only moment the environment is
  // consulted, and a worker thread never reads it.
  namespace variables = vessa_config::variables;
  // The refusal is worked out from the server text before that text is moved into the client, and
  // only the exact value "1" lifts it. It is stored rather than returned, so each later request
  // fails instead of creation.
  auto refusal = plain_http_refusal(server, variables::raw(variables::kAllowInsecureHttp) == "1");
  auto client = std::make_shared<VessaClient>(Key{}, std::move(server), std::move(token), std::move(*http));
  client->plain_http_refusal_ = std::move(refusal);
  return client;
}

// Adds what the exchange learned to an error: the request id once one was set, and the HTTP status
// only when a response arrived.
SdkError VessaClient::CallContext::attach(SdkError error) const {
  if (!request_id.empty()) error.set_request_id(request_id);
  if (status) error.set_http_status(*status);
  return error;
}

void VessaClient::close() const {
  // The flag is set before the HTTP client is closed. A view made by traced or with_timeout copies
  // the same pointers, so closing any one of them reaches the flag and HTTP client of all of them.
  closed_->store(true, std::memory_order_release);
  http_->close();
}

// Returns true to exactly one caller. The first compare-exchange turns the shared flag from false
// to true, and every later one finds it already true.
bool VessaClient::claim_preflight() const noexcept {
  bool expected = false;
  return preflight_logged_->compare_exchange_strong(expected, true);
}

std::shared_ptr<VessaClient> VessaClient::traced(std::shared_ptr<CallTrace> trace) const {
  // A member-wise copy: whatever the client holds, its view holds too.
  std::shared_ptr<VessaClient> view(new VessaClient(*this));
  view->trace_ = std::move(trace);
  return view;
}

std::shared_ptr<VessaClient> VessaClient::with_timeout(CallTimeout timeout) const {
  std::shared_ptr<VessaClient> view(new VessaClient(*this));
  view->timeout_ = timeout;
  return view;
}

asio::awaitable<SdkResult<vessa_http::Response>> VessaClient::send_rpc_request(
    std::string url, std::vector<std::uint8_t> body, std::optional<vessa_base::Uuid> idempotency_key,
    CallTimeout timeout, bool show_activity, bool admin, bool debug, vessa_log::Span span,
    std::string* request_id, vessa_http::EarlyData early) const {
  // Before anything leaves the process, the name lookup included.
  if (plain_http_refusal_) {
    // The stored text is reported as a request failure, so for a refused server nothing runs, not
    // even the preflight's DNS lookup.
    co_return std::unexpected(build_request_failure_diagnostic(url, vessa_http::HttpError::other(*plain_http_refusal_)));
  }
  // Only the first activity-showing request of this client and its views does the lookup; for
  // every later one it returns at once.
  if (show_activity) co_await maybe_log_transport_preflight(*this, url, span);

  if (show_activity) {
    if (client_log::enabled(client_log::Level::Info)) {
      const HostPort hp = extract_host_port(url);
      client_log::activity(client_log::Level::Info,
                           "Sending request over QUIC to " + hp.host + ":" + std::to_string(hp.port), span);
    }
  } else {
    client_log::message(client_log::Level::Debug, "sending request over QUIC", span);
  }

  // The trace may be absent, in which case a null pointer is passed. The attempt writes the id it
  // actually used into request_id.
  AttemptOutcome outcome = co_await send_rpc_attempt(*http_, url, token_, std::move(body), idempotency_key, timeout,
                                                     admin, debug, span, request_id, trace_.get(), early);

  if (auto* response = std::get_if<vessa_http::Response>(&outcome)) {
    if (show_activity) {
      auto entered = span.enter();
      log_transport_success("QUIC", response->peer());
    }
    co_return std::move(*response);
  }
  // A response timeout becomes a timeout diagnostic. Connect and Timeout kinds get DNS detail
  // through a fresh lookup, and anything else is a plain request failure.
  if (std::holds_alternative<TimedOut>(outcome)) {
    co_return std::unexpected(build_timeout_diagnostic(url, timeout));
  }
  auto& error = std::get<vessa_http::HttpError>(outcome);
  if (is_connection_error(error)) {
    co_return std::unexpected(co_await build_connection_diagnostic(std::move(url), std::move(error)));
  }
  co_return std::unexpected(build_request_failure_diagnostic(url, std::move(error)));
}

asio::awaitable<SdkResult<std::vector<std::uint8_t>>> VessaClient::rpc_exchange(std::string method,
                                                                                 std::vector<std::uint8_t> frame,
                                                                                 bool show_activity,
                                                                                 vessa_log::Span span,
                                                                                 CallContext& context) const {
  // The key is new for each exchange, and the timeout is read from this view, so a with_timeout
  // copy changes only its own calls.
  std::string url = server_ + "/rpc";
  const auto idempotency_key = rpc_idempotency_key();
  const CallTimeout timeout = timeout_;
  // Early data can be replayed by anyone on the path: only reads go in it.
  const auto early = vessa_rpc_types::ops::changes_nothing(method) ? vessa_http::EarlyData::Allow
                                                                   : vessa_http::EarlyData::Refuse;

  SdkResult<vessa_http::Response> sent;
  if (show_activity) {
    std::string label = "Waiting for " + std::string(vessa_rpc_types::ops::activity_name(method));
    sent = co_await wait_with_activity(
        std::move(label),
        send_rpc_request(std::move(url), std::move(frame), idempotency_key, timeout, true, admin_, debug_, span,
                         &context.request_id, early),
        span);
  } else {
    sent = co_await send_rpc_request(std::move(url), std::move(frame), idempotency_key, timeout, false, admin_, debug_,
                                     span, &context.request_id, early);
  }
  if (!sent) co_return std::unexpected(std::move(sent).error());
  vessa_http::Response& response = *sent;
  const std::uint16_t status = response.status();
  context.status = status;

  // A 402 returns before the body is read, with no detail from the server.
  if (status == 402) co_return std::unexpected(SdkError(sdk_error::InsufficientCredits{}));

  auto body = co_await response.read_body();
  // Only the call's own limit ends a body with a timeout (a stalled body is
  // a parse failure, as it always was).
  if (!body && body.error().kind == vessa_http::HttpError::Kind::ResponseTimeout) {
    co_return std::unexpected(build_timeout_diagnostic(server_ + "/rpc", timeout));
  }
  // Inside 2xx the body bytes are returned as they came, and an unreadable body is a parse error.
  if (status >= 200 && status <= 299) {
    if (!body) co_return std::unexpected(SdkError(sdk_error::ParseResponse{std::move(body).error()}));
    co_return std::move(*body);
  }

  // Outside 2xx an unreadable body counts as an empty one.
  const std::vector<std::uint8_t> bytes = body ? std::move(*body) : std::vector<std::uint8_t>{};
  // Example: a 404 whose body is a single error frame naming resource "vm" maps to VmNotFound. A
  // 500 with the body "oops" is not a frame, so mapped stays empty and the result is
  // RpcStatus{500, "oops"}.
  auto mapped = decode_rpc_error_body(bytes);
  // A 401 always becomes Unauthorized. It carries the server's own message when the body decodes
  // to an Unauthorized error document, and otherwise the body text with invalid UTF-8 replaced.
  if (status == 401) {
    if (mapped) {
      if (const auto* rpc = mapped->get_if<sdk_error::Rpc>()) {
        if (const auto* doc = std::get_if<vessa_rpc_types::error::Unauthorized>(&rpc->error.value)) {
          co_return std::unexpected(SdkError(sdk_error::Unauthorized{doc->message}));
        }
      }
    }
    co_return std::unexpected(SdkError(sdk_error::Unauthorized{utf8_lossy(bytes)}));
  }
  if (mapped) co_return std::unexpected(std::move(*mapped));
  co_return std::unexpected(SdkError(sdk_error::RpcStatus{status, utf8_lossy(bytes)}));
}

}  // namespace vessa_sdk
