#pragma once
// Reading response bodies: error frames, the payload of a single frame, and
// the decoding of the expected message. Pure functions over the bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rpc_wire/codec.hpp"
#include "vessa_sdk/error.hpp"

namespace vessa_sdk {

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

}  // namespace vessa_sdk
