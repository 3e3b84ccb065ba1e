#pragma once
// The pieces of the RPC pipeline that do not need a client: keys, the
// request timeout, one HTTP attempt and the call's span.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vessa/log.hpp"
#include "vessa/uuid.hpp"
#include "vessa_http/client.hpp"
#include "vessa_sdk/call_timeout.hpp"
#include "vessa_sdk/call_trace.hpp"
#include "vessa_sdk/error.hpp"
#include "vessa_sdk/response.hpp"

namespace vessa_sdk {

// Always a fresh version-7 UUID, so that keys sort by creation time.
std::optional<vessa_base::Uuid> rpc_idempotency_key();

// A fresh request id, chosen when the call starts so that every record of
// the call can carry it: a random version-4 UUID, as the header would get.
std::string new_request_id();

// Covers the wait for the response head, from the moment the request was
// sent completely; bodies are bounded by the HTTP layer's no-progress limit.
std::chrono::nanoseconds rpc_request_timeout();

// The outcome of one HTTP exchange before any diagnosis.
struct TimedOut {};
using AttemptOutcome = std::variant<vessa_http::Response, vessa_http::HttpError, TimedOut>;

// Builds and sends one POST and waits for its response head as `timeout`
// allows (the HTTP layer holds the body to it too). `span` is made current while the request id and trace context are
// written, so that they belong to the calling RPC. `token` must outlive the
// returned awaitable; `request_id`, when given, receives the id sent (one it
// already holds is the id to send, else a new one is made). The
// headers of `trace`, when given, follow the propagator's. `early` allows
// the request into TLS early data, which can be replayed: only for methods
// that change nothing (`ops::changes_nothing`).
asio::awaitable<AttemptOutcome> send_rpc_attempt(vessa_http::HttpClient& http, std::string url, std::string_view token,
                                                 std::vector<std::uint8_t> body,
                                                 std::optional<vessa_base::Uuid> idempotency_key,
                                                 CallTimeout timeout, bool admin, bool debug,
                                                 vessa_log::Span span = {},
                                                 std::string* request_id = nullptr,
                                                 const CallTrace* trace = nullptr,
                                                 vessa_http::EarlyData early = vessa_http::EarlyData::Refuse);

// The "rpc" span of one call: INFO with the activity when progress is
// shown, DEBUG with the method only otherwise; its events carry the request id.
vessa_log::Span open_rpc_span(std::string_view method, bool show_activity, std::string_view request_id);

}  // namespace vessa_sdk
