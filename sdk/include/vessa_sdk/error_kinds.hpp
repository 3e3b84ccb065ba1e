#pragma once
// The SDK's error kinds, each with what the binding and the Python package
// need to know of it. The enumerator's value is the kind's number, its index
// in SdkError::Data and in kErrorKinds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vessa_sdk {

enum class SdkErrorKind : std::uint8_t {
  BuildHttpClient,
  InsufficientCredits,
  Unauthorized,
  RpcStatus,
  Rpc,
  NoData,
  SendRequest,
  Connection,
  ParseResponse,
  SerializeRequest,
  DeserializeResponse,
  VmNotFound,
  VolumeNotFound,
  SnapshotNotFound,
  BranchNotFound,
  CommitNotFound,
  PlatformAtCapacity,
  InvalidTypeId,
  InvalidUuid,
  VmNotReady,
  VmStartFailed,
  EndpointStatus,
  EndpointConnect,
};

struct ErrorKindInfo {
  SdkErrorKind kind;
  // As Python sees it: the exception's `kind`.
  std::string_view name;
  // The message: `{field}` stands for the kind's field of that name, as
  // SdkError::message() renders it.
  std::string_view text;
  // The class of `vessa_sdk.errors` raised for the kind; VessaError where
  // the error document's variant or the HTTP status picks the class.
  std::string_view python_class;
};

inline constexpr std::array<ErrorKindInfo, 23> kErrorKinds{{
    {SdkErrorKind::BuildHttpClient, "BuildHttpClient", "failed to build HTTP client", "TransportError"},
    {SdkErrorKind::InsufficientCredits, "InsufficientCredits", "insufficient credits (0 remaining)",
     "PaymentRequiredError"},
    {SdkErrorKind::Unauthorized, "Unauthorized", "unauthorized: {message}", "AuthenticationError"},
    {SdkErrorKind::RpcStatus, "RpcStatus", "RPC request failed: HTTP {status} - {body}", "VessaError"},
    {SdkErrorKind::Rpc, "Rpc", "{error}", "VessaError"},
    {SdkErrorKind::NoData, "NoData", "no data in response", "ProtocolError"},
    {SdkErrorKind::SendRequest, "SendRequest", "failed to send request{detail}", "TransportError"},
    {SdkErrorKind::Connection, "Connection", "connection failed{detail}", "ConnectionError"},
    {SdkErrorKind::ParseResponse, "ParseResponse", "failed to parse response", "ProtocolError"},
    {SdkErrorKind::SerializeRequest, "SerializeRequest", "failed to serialize RPC request (method={method})",
     "ProtocolError"},
    {SdkErrorKind::DeserializeResponse, "DeserializeResponse",
     "failed to deserialize RPC response (method={method})", "ProtocolError"},
    {SdkErrorKind::VmNotFound, "VmNotFound", "VM '{id}' not found", "NotFoundError"},
    {SdkErrorKind::VolumeNotFound, "VolumeNotFound", "volume '{id}' not found", "NotFoundError"},
    {SdkErrorKind::SnapshotNotFound, "SnapshotNotFound", "snapshot '{id}' not found", "NotFoundError"},
    {SdkErrorKind::BranchNotFound, "BranchNotFound", "branch '{id}' not found", "NotFoundError"},
    {SdkErrorKind::CommitNotFound, "CommitNotFound", "commit '{id}' not found", "NotFoundError"},
    {SdkErrorKind::PlatformAtCapacity, "PlatformAtCapacity", "platform at capacity: {message}", "CapacityError"},
    {SdkErrorKind::InvalidTypeId, "InvalidTypeId", "invalid TypeId: '{text}'", "InvalidRequestError"},
    {SdkErrorKind::InvalidUuid, "InvalidUuid", "invalid UUID: '{text}'", "InvalidRequestError"},
    {SdkErrorKind::VmNotReady, "VmNotReady", "VM {id} did not become ready within {limit_secs}s", "VmStartError"},
    {SdkErrorKind::VmStartFailed, "VmStartFailed", "VM {id} failed to start: {reason}", "VmStartError"},
    {SdkErrorKind::EndpointStatus, "EndpointStatus", "{endpoint} endpoint returned HTTP {status}: {body}",
     "VessaError"},
    {SdkErrorKind::EndpointConnect, "EndpointConnect", "failed to connect to {endpoint} endpoint",
     "ConnectionError"},
}};

namespace detail {
constexpr bool kinds_in_order() {
  for (std::size_t i = 0; i < kErrorKinds.size(); ++i) {
    if (static_cast<std::size_t>(kErrorKinds[i].kind) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::kinds_in_order(), "kErrorKinds lists the kinds in their order");

constexpr const ErrorKindInfo& info(SdkErrorKind kind) { return kErrorKinds[static_cast<std::size_t>(kind)]; }

}  // namespace vessa_sdk
