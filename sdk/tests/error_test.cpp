#include <gtest/gtest.h>

#include "vessa_sdk/error.hpp"
#include "vessa_sdk/http_status.hpp"

namespace vessa_sdk {
namespace {

namespace rpc_error = vessa_rpc_types::error;

vessa_base::Uuid sample_id() {
  return *vessa_base::parse_uuid("0190f5a2-1c3b-7d4e-8f60-123456789abc");
}

TEST(SdkErrorTest, EveryKindRendersItsTemplate) {
  const vessa_http::HttpError http = vessa_http::HttpError::other("boom", {"inner"});
  const struct {
    SdkError error;
    SdkErrorKind kind;
    std::string message;
  } cases[] = {
      {sdk_error::BuildHttpClient{http}, SdkErrorKind::BuildHttpClient, "failed to build HTTP client"},
      {sdk_error::InsufficientCredits{}, SdkErrorKind::InsufficientCredits, "insufficient credits (0 remaining)"},
      {sdk_error::Unauthorized{"bad token"}, SdkErrorKind::Unauthorized, "unauthorized: bad token"},
      {sdk_error::RpcStatus{503, "down"}, SdkErrorKind::RpcStatus,
       "RPC request failed: HTTP 503 Service Unavailable - down"},
      {sdk_error::RpcStatus{599, "x"}, SdkErrorKind::RpcStatus,
       "RPC request failed: HTTP 599 <unknown status code> - x"},
      {sdk_error::Rpc{{rpc_error::RateLimited{1500}}}, SdkErrorKind::Rpc, "rate limited (retry after 1500ms)"},
      {sdk_error::Rpc{{rpc_error::NotFound{"disk", "d1"}}}, SdkErrorKind::Rpc, "disk 'd1' not found"},
      {sdk_error::NoData{}, SdkErrorKind::NoData, "no data in response"},
      {sdk_error::SendRequest{"\n  server: u", http}, SdkErrorKind::SendRequest,
       "failed to send request\n  server: u"},
      {sdk_error::Connection{"\n\n  server: u"}, SdkErrorKind::Connection, "connection failed\n\n  server: u"},
      {sdk_error::ParseResponse{http}, SdkErrorKind::ParseResponse, "failed to parse response"},
      {sdk_error::SerializeRequest{"get_vm", {rpc_wire::frame::FrameError::Kind::MethodTooLong, 300, ""}},
       SdkErrorKind::SerializeRequest, "failed to serialize RPC request (method=get_vm)"},
      {sdk_error::DeserializeResponse{"list_vms", "unexpected end"}, SdkErrorKind::DeserializeResponse,
       "failed to deserialize RPC response (method=list_vms)"},
      {sdk_error::VmNotFound{"abc"}, SdkErrorKind::VmNotFound, "VM 'abc' not found"},
      {sdk_error::VolumeNotFound{"v"}, SdkErrorKind::VolumeNotFound, "volume 'v' not found"},
      {sdk_error::SnapshotNotFound{"s"}, SdkErrorKind::SnapshotNotFound, "snapshot 's' not found"},
      {sdk_error::BranchNotFound{"b"}, SdkErrorKind::BranchNotFound, "branch 'b' not found"},
      {sdk_error::CommitNotFound{"c"}, SdkErrorKind::CommitNotFound, "commit 'c' not found"},
      {sdk_error::PlatformAtCapacity{"try later"}, SdkErrorKind::PlatformAtCapacity,
       "platform at capacity: try later"},
      {sdk_error::InvalidTypeId{"vm_"}, SdkErrorKind::InvalidTypeId, "invalid TypeId: 'vm_'"},
      {sdk_error::InvalidUuid{"nope"}, SdkErrorKind::InvalidUuid, "invalid UUID: 'nope'"},
      {sdk_error::VmNotReady{sample_id(), 600}, SdkErrorKind::VmNotReady,
       "VM 0190f5a2-1c3b-7d4e-8f60-123456789abc did not become ready within 600s"},
      {sdk_error::VmStartFailed{sample_id(), ""}, SdkErrorKind::VmStartFailed,
       "VM 0190f5a2-1c3b-7d4e-8f60-123456789abc failed to start: "},
      {sdk_error::VmStartFailed{sample_id(), "no capacity"}, SdkErrorKind::VmStartFailed,
       "VM 0190f5a2-1c3b-7d4e-8f60-123456789abc failed to start: no capacity"},
      {sdk_error::EndpointStatus{"billing", 404, "gone"}, SdkErrorKind::EndpointStatus,
       "billing endpoint returned HTTP 404 Not Found: gone"},
      {sdk_error::EndpointConnect{"billing"}, SdkErrorKind::EndpointConnect, "failed to connect to billing endpoint"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(SdkErrorTest, CausesAreKeptButNotShown) {
  const SdkError e = sdk_error::SendRequest{"", vessa_http::HttpError::other("stream failed", {"Remote reset: H3_X"})};
  EXPECT_EQ(e.message(), "failed to send request");
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"stream failed", "Remote reset: H3_X"}));
  EXPECT_EQ(SdkError(sdk_error::DeserializeResponse{"m", "why"}).causes(), std::vector<std::string>{"why"});
  EXPECT_TRUE(SdkError(sdk_error::VmNotFound{"x"}).causes().empty());
}

TEST(HttpStatusTest, ReasonPhrases) {
  EXPECT_EQ(render_status(404), "404 Not Found");
  EXPECT_EQ(render_status(200), "200 OK");
  EXPECT_EQ(render_status(402), "402 Payment Required");
  EXPECT_EQ(render_status(429), "429 Too Many Requests");
  EXPECT_EQ(render_status(599), "599 <unknown status code>");
  EXPECT_EQ(render_status(306), "306 <unknown status code>");  // registered as unused
}

}  // namespace
}  // namespace vessa_sdk
