#include <type_traits>

#include "vessa_sdk/error.hpp"
#include "vessa_sdk/http_status.hpp"

namespace vessa_sdk {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang before 17 does not deduce aggregates

std::vector<std::string> http_chain(const vessa_http::HttpError& error) {
  std::vector<std::string> out{error.text};
  out.insert(out.end(), error.causes.begin(), error.causes.end());
  return out;
}

}  // namespace

std::string SdkError::message() const {
  using namespace sdk_error;
  return std::visit(
      Overloaded{
          [](const BuildHttpClient&) -> std::string { return "failed to build HTTP client"; },
          [](const InsufficientCredits&) -> std::string { return "insufficient credits (0 remaining)"; },
          [](const Unauthorized& e) { return "unauthorized: " + e.message; },
          [](const RpcStatus& e) { return "RPC request failed: HTTP " + render_status(e.status) + " - " + e.body; },
          [](const Rpc& e) { return vessa_rpc_types::error::to_string(e.error); },
          [](const NoData&) -> std::string { return "no data in response"; },
          [](const SendRequest& e) { return "failed to send request" + e.detail; },
          [](const Connection& e) { return "connection failed" + e.detail; },
          [](const ParseResponse&) -> std::string { return "failed to parse response"; },
          [](const SerializeRequest& e) { return "failed to serialize RPC request (method=" + e.method + ")"; },
          [](const DeserializeResponse& e) {
            return "failed to deserialize RPC response (method=" + e.method + ")";
          },
          [](const VmNotFound& e) { return "VM '" + e.id + "' not found"; },
          [](const VolumeNotFound& e) { return "volume '" + e.id + "' not found"; },
          [](const SnapshotNotFound& e) { return "snapshot '" + e.id + "' not found"; },
          [](const BranchNotFound& e) { return "branch '" + e.id + "' not found"; },
          [](const CommitNotFound& e) { return "commit '" + e.id + "' not found"; },
          [](const PlatformAtCapacity& e) { return "platform at capacity: " + e.message; },
          [](const InvalidTypeId& e) { return "invalid TypeId: '" + e.text + "'"; },
          [](const InvalidUuid& e) { return "invalid UUID: '" + e.text + "'"; },
          [](const VmNotReady& e) {
            return "VM " + vessa_base::to_string(e.id) + " did not become ready within " +
                   std::to_string(e.limit_secs) + "s";
          },
          [](const VmStartFailed& e) {
            return "VM " + vessa_base::to_string(e.id) + " failed to start: " + e.reason;
          },
          [](const EndpointStatus& e) {
            return e.endpoint + " endpoint returned HTTP " + render_status(e.status) + ": " + e.body;
          },
          [](const EndpointConnect& e) { return "failed to connect to " + e.endpoint + " endpoint"; },
      },
      data_);
}

std::vector<std::string> SdkError::causes() const {
  using namespace sdk_error;
  return std::visit(
      Overloaded{
          [](const BuildHttpClient& e) { return http_chain(e.source); },
          [](const SendRequest& e) { return http_chain(e.source); },
          [](const ParseResponse& e) { return http_chain(e.source); },
          [](const SerializeRequest& e) { return std::vector<std::string>{rpc_wire::frame::to_string(e.source)}; },
          [](const DeserializeResponse& e) { return std::vector<std::string>{e.source}; },
          [](const auto&) { return std::vector<std::string>{}; },
      },
      data_);
}

}  // namespace vessa_sdk
