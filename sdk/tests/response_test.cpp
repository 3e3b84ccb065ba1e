// Reading response bodies: what a 2xx body decodes to or fails with, and
// which bodies count as one framed payload.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_rpc_types/types/network.hpp"
#include "vessa_sdk/response.hpp"

namespace vessa_sdk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vessa_rpc_types::types::network::ListRegionsResponse;

// Builds a frame in the layout these tests expect: method length, kind, body length and three zero
// bytes, then the method name, then the body. Each length is cast to one byte, so the method and
// body must stay under 256 bytes. For example, frame("m", 2, kEmptyList) gives {1, 2, 2, 0, 0, 0,
// 'm', 0x81, 0x80}.
Bytes frame(std::string_view method, std::uint8_t kind, const Bytes& body) {
  Bytes out{static_cast<std::uint8_t>(method.size()), kind, static_cast<std::uint8_t>(body.size()), 0, 0, 0};
  out.insert(out.end(), method.begin(), method.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Takes a by value, so the caller's vector stays as it was and the joined copy is returned.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(std::string_view s) {
  // Builds a short CBOR text string, with the length added into the head byte. This only works for
  // strings shorter than 24 bytes; text("vm") is {0x62, 'v', 'm'}.
  Bytes out{static_cast<std::uint8_t>(0x60 + s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// [1, [resource, identifier]]
Bytes not_found(std::string_view resource, std::string_view id) {
  return concat(concat(Bytes{0x82, 0x01, 0x82}, text(resource)), text(id));
}

const Bytes kEmptyList{0x81, 0x80};  // ListRegionsResponse with no regions

TEST(DecodeRpcResponseTest, BodiesOfA2xxResponse) {
  const struct {
    const char* name;
    Bytes body;
    std::optional<SdkErrorKind> error;  // nullopt: decodes
    std::string message;
  } cases[] = {
      {"bare CBOR", kEmptyList, std::nullopt, ""},
      {"bare CBOR with trailing bytes", concat(kEmptyList, {0xFF, 0x00}), std::nullopt, ""},
      {"one response frame", frame("list_regions", 2, kEmptyList), std::nullopt, ""},
      {"frame of another kind and method", frame("x", 7, kEmptyList), std::nullopt, ""},
      {"empty body", {}, SdkErrorKind::DeserializeResponse, "failed to deserialize RPC response (method=list_regions)"},
      {"garbage", {0x13, 0x37}, SdkErrorKind::DeserializeResponse, ""},
      {"vm not found", frame("list_regions", 4, not_found("vm", "abc")), SdkErrorKind::VmNotFound,
       "VM 'abc' not found"},
      {"unmapped resource", frame("", 4, not_found("disk", "d")), SdkErrorKind::Rpc, "disk 'd' not found"},
      {"capacity", frame("", 4, concat(Bytes{0x82, 0x09, 0x81}, text("full"))), SdkErrorKind::PlatformAtCapacity,
       "platform at capacity: full"},
      {"payment required", frame("", 4, Bytes{0x82, 0x02, 0xF6}), SdkErrorKind::Rpc, "payment required"},
      // An error frame whose document does not decode is just a payload.
      {"undecodable error document", frame("", 4, Bytes{0x83, 0x01, 0x02, 0x03}), SdkErrorKind::DeserializeResponse,
       ""},
      // Two frames are neither an error frame nor one payload.
      {"two error frames",
       concat(frame("", 4, not_found("vm", "a")), frame("", 4, not_found("vm", "b"))),
       SdkErrorKind::DeserializeResponse, ""},
      {"truncated frame", Bytes{0x00, 0x02, 0x09, 0x00, 0x00, 0x00, 0x81}, SdkErrorKind::DeserializeResponse, ""},
  };
  // Each case either decodes to an empty region list or fails with the listed kind. An empty
  // expected message means only the kind is checked.
  for (const auto& c : cases) {
    // The method name passed here is the one a deserialize failure reports, as the empty-body
    // case's message shows.
    const auto result = decode_rpc_response<ListRegionsResponse>("list_regions", c.body);
    if (!c.error) {
      // gtest streams the message only when the assertion fails, so result.error() is read only
      // when there is no value.
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
      EXPECT_TRUE(result->regions.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), *c.error) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message) << c.name;
    }
  }
}

// A deserialize failure keeps exactly one cause beside its fixed message, and that cause has
// non-empty text.
TEST(DecodeRpcResponseTest, DecodeErrorIsTheCause) {
  const auto result = decode_rpc_response<ListRegionsResponse>("list_regions", Bytes{});
  ASSERT_FALSE(result.has_value());
  ASSERT_EQ(result.error().causes().size(), 1u);
  EXPECT_FALSE(result.error().causes()[0].empty());
}

// Only a body that is exactly one complete frame comes back as its inner body. Two back-to-back
// frames, or bare CBOR, come back whole, which the size checks confirm.
TEST(FramedRpcPayloadTest, OnlyASingleFrameIsUnwrapped) {
  const Bytes one = frame("m", 2, kEmptyList);
  EXPECT_EQ(Bytes(framed_rpc_payload(one).begin(), framed_rpc_payload(one).end()), kEmptyList);
  const Bytes two = concat(one, one);
  EXPECT_EQ(framed_rpc_payload(two).size(), two.size());
  EXPECT_EQ(framed_rpc_payload(kEmptyList).size(), kEmptyList.size());
}

}  // namespace
}  // namespace vessa_sdk
