#pragma once
// The pieces of the RPC pipeline that do not need a client: keys, the
// request timeout, and the decoding of response and error bodies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "rpc_wire/codec.hpp"
#include "vessa/log.hpp"
#include "vessa/uuid.hpp"
#include "vessa_http/client.hpp"
#include "vessa_sdk/error.hpp"

namespace vessa_sdk {

// Always a fresh version-7 UUID, so that keys sort by creation time.
std::optional<vessa_base::Uuid> rpc_idempotency_key();

// Covers the wait for the response head only; bodies are read without limit.
std::chrono::nanoseconds rpc_request_timeout();

// The mapped error when the body is exactly one error frame holding a
// decodable error document; nothing otherwise.
std::optional<SdkError> decode_rpc_error_body(std::span<const std::uint8_t> body);

// The body of the only frame, whatever its kind; the whole body when it is
// not exactly one frame, so that an unframed CBOR message also decodes.
std::span<const std::uint8_t> framed_rpc_payload(std::span<const std::uint8_t> body);

template <rpc_wire::DecodableMessage Response>
std::expected<Response, SdkError> decode_rpc_response(std::string_view method, std::span<const std::uint8_t> body) {
  // An error frame is an error even inside a 2xx response.
  if (auto error = decode_rpc_error_body(body)) return std::unexpected(std::move(*error));
  auto decoded = rpc_wire::decode<Response>(framed_rpc_payload(body));
  if (!decoded) {
    return std::unexpected(
        SdkError(sdk_error::DeserializeResponse{std::string(method), rpc_wire::to_string(decoded.error())}));
  }
  return std::move(*decoded);
}

// The outcome of one HTTP exchange before any diagnosis.
struct TimedOut {};
using AttemptOutcome = std::variant<vessa_http::Response, vessa_http::HttpError, TimedOut>;

// Builds and sends one POST and waits at most `timeout` for the response
// head. `span` is made current while the request id and trace context are
// written, so that they belong to the calling RPC. `token` must outlive the
// returned awaitable.
asio::awaitable<AttemptOutcome> send_rpc_attempt(vessa_http::HttpClient& http, std::string url, std::string_view token,
                                                 std::vector<std::uint8_t> body,
                                                 std::optional<vessa_base::Uuid> idempotency_key,
                                                 std::chrono::nanoseconds timeout, bool admin, bool debug,
                                                 vessa_log::Span span = {});

// The "rpc" span of one call: INFO with the activity when progress is shown,
// DEBUG with the method only otherwise.
vessa_log::Span open_rpc_span(std::string_view method, bool show_activity);

}  // namespace vessa_sdk
