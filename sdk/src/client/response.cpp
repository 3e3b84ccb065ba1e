/*
 * Reads the server's framed error bodies and maps error documents to the SDK's typed errors.
 * decode_rpc_error_body accepts a body only when it parses to exactly one error-kind frame whose
 * payload decodes. map_error_document then picks a specific error for the listed not-found
 * resources and for capacity exhaustion, and wraps any other document unchanged.
 */
#include "vessa_sdk/response.hpp"

#include "rpc_wire/frame.hpp"
#include "vessa_rpc_types/error.hpp"

namespace vessa_sdk {
namespace {

namespace rpc_error = vessa_rpc_types::error;

SdkError map_error_document(rpc_error::Error document) {
  if (const auto* not_found = std::get_if<rpc_error::NotFound>(&document.value)) {
    const std::string& resource = not_found->resource;
    const std::string& id = not_found->identifier;
    // Resource names match exactly and case-sensitively. Any other resource falls through to the
    // generic Rpc error below.
    if (resource == "vm") return sdk_error::VmNotFound{id};
    if (resource == "volume") return sdk_error::VolumeNotFound{id};
    if (resource == "snapshot") return sdk_error::SnapshotNotFound{id};
    if (resource == "branch") return sdk_error::BranchNotFound{id};
    if (resource == "commit") return sdk_error::CommitNotFound{id};
  } else if (auto* capacity = std::get_if<rpc_error::CapacityExhausted>(&document.value)) {
    return sdk_error::PlatformAtCapacity{std::move(capacity->message)};
  }
  return sdk_error::Rpc{std::move(document)};
}

}  // namespace

std::optional<SdkError> decode_rpc_error_body(std::span<const std::uint8_t> body) {
  auto frames = rpc_wire::frame::parse_frames(body);
  // Any other shape, including zero frames or several, returns nothing, so the caller falls back
  // to the status and raw text.
  if (!frames || frames->size() != 1 || frames->front().header.kind != rpc_wire::frame::kind_error) {
    return std::nullopt;
  }
  auto document = rpc_wire::decode<rpc_error::Error>(frames->front().body);
  if (!document) return std::nullopt;
  return map_error_document(std::move(*document));
}

std::span<const std::uint8_t> framed_rpc_payload(std::span<const std::uint8_t> body) {
  auto frames = rpc_wire::frame::parse_frames(body);
  // With exactly one frame its payload is returned, whatever its kind; otherwise the body comes
  // back unchanged.
  if (frames && frames->size() == 1) return frames->front().body;
  return body;
}

}  // namespace vessa_sdk
