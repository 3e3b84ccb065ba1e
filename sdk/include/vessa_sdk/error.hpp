#pragma once
// The one error type of the SDK client. Its message is exactly what Python
// callers see; causes are kept for inspection only.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "rpc_wire/frame.hpp"
#include "vessa_sdk/error_kinds.hpp"
#include "vessa/uuid.hpp"
#include "vessa_http/error.hpp"
#include "vessa_rpc_types/error.hpp"

namespace vessa_sdk {

// One struct per kind; the variant index is the kind's number.
namespace sdk_error {
struct BuildHttpClient { vessa_http::HttpError source; };
struct InsufficientCredits {};
struct Unauthorized { std::string message; };
struct RpcStatus { std::uint16_t status = 0; std::string body; };
struct Rpc { vessa_rpc_types::error::Error error; };
struct NoData {};
// `detail` starts with a line feed: the headline is followed by indented lines.
struct SendRequest { std::string detail; vessa_http::HttpError source; };
// `timed_out`: no response head within the request timeout (not a connect failure).
struct Connection { std::string detail; bool timed_out = false; };
struct ParseResponse { vessa_http::HttpError source; };
struct SerializeRequest { std::string method; rpc_wire::frame::FrameError source; };
struct DeserializeResponse { std::string method; std::string source; };
struct VmNotFound { std::string id; };
struct VolumeNotFound { std::string id; };
struct SnapshotNotFound { std::string id; };
struct BranchNotFound { std::string id; };
struct CommitNotFound { std::string id; };
struct PlatformAtCapacity { std::string message; };
struct InvalidTypeId { std::string text; };
struct InvalidUuid { std::string text; };
struct VmNotReady { vessa_base::Uuid id; std::uint64_t limit_secs = 0; };
struct VmStartFailed { vessa_base::Uuid id; std::string reason; };
struct EndpointStatus { std::string endpoint; std::uint16_t status = 0; std::string body; };
struct EndpointConnect { std::string endpoint; };
}  // namespace sdk_error

class SdkError {
 public:
  using Data = std::variant<
      sdk_error::BuildHttpClient, sdk_error::InsufficientCredits, sdk_error::Unauthorized,
      sdk_error::RpcStatus, sdk_error::Rpc, sdk_error::NoData, sdk_error::SendRequest,
      sdk_error::Connection, sdk_error::ParseResponse, sdk_error::SerializeRequest,
      sdk_error::DeserializeResponse, sdk_error::VmNotFound, sdk_error::VolumeNotFound,
      sdk_error::SnapshotNotFound, sdk_error::BranchNotFound, sdk_error::CommitNotFound,
      sdk_error::PlatformAtCapacity, sdk_error::InvalidTypeId, sdk_error::InvalidUuid,
      sdk_error::VmNotReady, sdk_error::VmStartFailed, sdk_error::EndpointStatus,
      sdk_error::EndpointConnect>;

  template <class K>
    requires std::is_constructible_v<Data, K&&>
  SdkError(K&& kind_data) : data_(std::forward<K>(kind_data)) {}  // NOLINT: implicit by design

  SdkErrorKind kind() const { return static_cast<SdkErrorKind>(data_.index()); }
  const Data& data() const { return data_; }
  template <class K>
  const K* get_if() const { return std::get_if<K>(&data_); }

  // The kind's template (kErrorKinds) with its data substituted; never fails.
  std::string message() const;

  // Texts of the cause chain, direct cause first; empty for kinds without a cause.
  std::vector<std::string> causes() const;

  // Where the failure happened, when a response or a request id is known:
  // kept beside the kind so that callers can report it; never part of the message.
  const std::optional<std::uint16_t>& http_status() const noexcept { return http_status_; }
  const std::optional<std::string>& request_id() const noexcept { return request_id_; }
  void set_http_status(std::uint16_t status) { http_status_ = status; }
  void set_request_id(std::string id) { request_id_ = std::move(id); }

 private:
  Data data_;
  std::optional<std::uint16_t> http_status_;
  std::optional<std::string> request_id_;
};

static_assert(kErrorKinds.size() == std::variant_size_v<SdkError::Data>);

}  // namespace vessa_sdk
