#include "vessa_sdk/rpc.hpp"

#include <string>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>

#include "client_log.hpp"
#include "vessa_rpc_types/ops.hpp"
#include "vessa_tracing/http_headers.hpp"

namespace vessa_sdk {

std::optional<vessa_base::Uuid> rpc_idempotency_key() { return vessa_base::new_v7(); }

std::string new_request_id() { return vessa_base::to_string(vessa_base::new_v4()); }

std::chrono::nanoseconds rpc_request_timeout() { return std::chrono::seconds(30); }

vessa_log::Span open_rpc_span(std::string_view method, bool show_activity, std::string_view request_id) {
  if (show_activity) {
    if (!vessa_log::enabled(vessa_log::Level::Info)) return {};
    const std::string activity = "RPC " + std::string(vessa_rpc_types::ops::activity_name(method));
    return vessa_log::span(vessa_log::Level::Info, client_log::kTarget, "rpc",
                           {{"activity", activity}, {"method", method}}, {{"request_id", request_id}});
  }
  return vessa_log::span(vessa_log::Level::Debug, client_log::kTarget, "rpc", {{"method", method}},
                         {{"request_id", request_id}});
}

asio::awaitable<AttemptOutcome> send_rpc_attempt(vessa_http::HttpClient& http, std::string url, std::string_view token,
                                                 std::vector<std::uint8_t> body,
                                                 std::optional<vessa_base::Uuid> idempotency_key,
                                                 CallTimeout timeout, bool admin, bool debug,
                                                 vessa_log::Span span, std::string* request_id_out,
                                                 const CallTrace* trace, vessa_http::EarlyData early) {
  vessa_http::HeaderMap tracing;
  std::string request_id;
  // The id the call chose (its span and records carry it already) is taken
  // over as an existing header would be.
  if (request_id_out && !request_id_out->empty()) vessa_tracing::set_http_header(tracing, "x-request-id", *request_id_out);
  {
    auto entered = span.enter();
    request_id = vessa_tracing::ensure_http_request_id(tracing);
    vessa_tracing::inject_current_context_into_http_headers(tracing);
  }
  if (trace) vessa_tracing::inject_carrier_into_http_headers(tracing, trace->headers());
  if (request_id_out) *request_id_out = request_id;

  // In sending order; later entries replace earlier ones of the same name.
  std::vector<std::pair<std::string_view, std::string>> fields;
  fields.emplace_back("Authorization", "Bearer " + std::string(token));
  fields.emplace_back("Content-Type", "application/x-vessa-rpc");
  fields.emplace_back("Accept", "application/json, text/event-stream");
  for (const auto& [name, value] : tracing) fields.emplace_back(name, value);
  if (admin) fields.emplace_back("x-vessa-admin", "true");
  if (debug) fields.emplace_back("x-vessa-debug", "true");
  if (idempotency_key) fields.emplace_back("idempotency-key", vessa_base::to_string(*idempotency_key));

  // A value the header map refuses (a token with a line break) fails the
  // request here, before anything is sent.
  auto build = [&]() -> std::expected<vessa_http::HeaderMap, vessa_http::HttpError> {
    vessa_http::HeaderMap headers;
    for (const auto& [name, value] : fields) {
      if (auto ok = headers.set(name, value); !ok) return std::unexpected(std::move(ok).error());
    }
    return headers;
  };

  AttemptOutcome outcome = TimedOut{};
  auto headers = build();
  if (!headers) {
    outcome = std::move(headers).error();
  } else {
    // The HTTP layer starts the clock once the request is fully sent, so
    // that a slow upload does not count against the wait for the answer.
    auto response = co_await http.post(std::move(url), std::move(*headers), std::move(body), timeout.head_limit(),
                                       early, timeout.total_limit());
    if (response) {
      outcome = std::move(*response);
    } else if (response.error().kind == vessa_http::HttpError::Kind::ResponseTimeout) {
      outcome = TimedOut{};
    } else {
      outcome = std::move(response).error();
    }
  }

  client_log::message(client_log::Level::Debug, "sent vessa RPC request", span,
                      vessa_log::Field("request_id", request_id));
  co_return outcome;
}

}  // namespace vessa_sdk
