/*
 * Tests for the frame layer: building a request frame from a method name and an encodable message,
 * the inclusive limits on method and body length, the byte layout of a header, and splitting a
 * buffer into frames with parse_frames, including the error kind and offset reported for each
 * malformed input. Blob and Raw give encodings of a chosen size or content, so that lengths can be
 * traced byte by byte. The last test checks that decode stops after the first CBOR item and that
 * encode picks the shortest integer head.
 */
#include "rpc_wire/frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.hpp"

namespace {

using rpc_wire::frame::FrameError;
using rpc_wire::frame::parse_frames;
using rpc_wire::testing::tohex;
using rpc_wire::testing::unhex;
using K = FrameError::Kind;

// A message whose encoding is one text string of a chosen length.
struct Blob {
  // The encoded size is text_len plus a CBOR text head of 1 to 9 bytes, so this sets the body
  // length to within a few bytes.
  std::size_t text_len = 0;
  void encode(rpc_wire::cbor::Writer& w) const { w.text(std::string(text_len, 'x')); }
};

// A message with a fixed encoding.
struct Raw {
  std::vector<std::uint8_t> cbor;
  // Encodes a one-element array holding cbor as a byte string, so 16 bytes encode as 81 50
  // followed by those 16 bytes.
  void encode(rpc_wire::cbor::Writer& w) const { w.array(1), w.bytes(cbor); }
};

TEST(FrameRequest, GetVmFrameIsThirtyBytes) {
  const Raw id_request{unhex("00112233445566778899aabbccddeeff")};
  auto frame = rpc_wire::frame::request("get_vm", id_request);
  ASSERT_TRUE(frame.has_value());
  // The header 06 01 12000000 holds method length 6, kind 1 and body length 0x12 = 18 in
  // little-endian order. It is followed by the 6 method bytes and by the 2 + 16 = 18 body bytes,
  // giving 6 + 6 + 18 = 30.
  EXPECT_EQ(tohex(*frame), "060112000000" "6765745f766d" "8150" "00112233445566778899aabbccddeeff");
  EXPECT_EQ(frame->size(), 30u);
}

TEST(FrameRequest, MethodLengthLimit) {
  const Raw msg{};
  auto ok = rpc_wire::frame::request(std::string(255, 'm'), msg);
  ASSERT_TRUE(ok.has_value());
  // The first header byte is the method length, so 255 is the longest method that fits.
  EXPECT_EQ((*ok)[0], 255);
  // An empty Raw encodes as 81 40, which is two body bytes.
  EXPECT_EQ(ok->size(), 6u + 255 + 2);

  // Refused before anything is encoded: a huge body would otherwise be
  // reported as BodyTooLarge.
  auto refused = rpc_wire::frame::request(std::string(256, 'm'), Blob{rpc_wire::frame::max_body_len + 1});
  ASSERT_FALSE(refused.has_value());
  // The error value carries the rejected method length.
  EXPECT_EQ(refused.error(), (FrameError{K::MethodTooLong, 256, {}}));
}

TEST(FrameRequest, BodyLengthLimitIsInclusive) {
  // A text of n >= 65536 bytes has a 5-byte head.
  constexpr std::size_t limit = 67'108'864;
  // limit - 5 characters plus the 5-byte head make a body of exactly limit = 0x4000000 bytes.
  auto ok = rpc_wire::frame::request("m", Blob{limit - 5});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 6u + 1 + limit);
  // A body length of 0x04000000, written little-endian, shows as 00000004.
  EXPECT_EQ(std::vector<std::uint8_t>(ok->begin(), ok->begin() + 6), unhex("01 01 00000004"));

  auto refused = rpc_wire::frame::request("m", Blob{limit - 4});
  ASSERT_FALSE(refused.has_value());
  // One more character makes the body limit + 1 bytes, and that length is reported as the error
  // value.
  EXPECT_EQ(refused.error(), (FrameError{K::BodyTooLarge, limit + 1, {}}));
}

TEST(FrameLimits, Helpers) {
  EXPECT_EQ(rpc_wire::frame::method_len_u8(0).value(), 0);
  EXPECT_EQ(rpc_wire::frame::method_len_u8(255).value(), 255);
  EXPECT_EQ(rpc_wire::frame::method_len_u8(256).error().kind, K::MethodTooLong);
  // 0x4000000 is the same limit as 67,108,864, and it is accepted.
  EXPECT_EQ(rpc_wire::frame::body_len_u32(0x4000000).value(), 0x4000000u);
  EXPECT_EQ(rpc_wire::frame::body_len_u32(0x4000001).error(), (FrameError{K::BodyTooLarge, 0x4000001, {}}));
  // 2^40 does not fit in 32 bits. It must be reported as too large rather than truncated.
  EXPECT_EQ(rpc_wire::frame::body_len_u32(std::size_t{1} << 40).error().kind, K::BodyTooLarge);
}

TEST(FrameHeader, EncodesLittleEndian) {
  // The fields are body_len, method_len and kind, as the output shows: method_len comes first,
  // then kind, then body_len in four little-endian bytes.
  const rpc_wire::frame::Header h{0x0A0B0C0D, 7, 4};
  const auto bytes = h.encode();
  EXPECT_EQ(tohex(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), "07040d0c0b0a");
}

TEST(ParseFrames, SplitsBackToBackFramesOfAnyKind) {
  // There are three frames. The first has method length 2, kind 1 and body length 3. The second
  // has an empty method, kind 7 and no body. The third has method length 1, kind 4 and one body
  // byte.
  const auto body = unhex("02 01 03000000 6162 010203   00 07 00000000   01 04 01000000 7a ff");
  auto frames = parse_frames(body);
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[0].method, "ab");
  EXPECT_EQ(tohex({(*frames)[0].body.begin(), (*frames)[0].body.end()}), "010203");
  // Header{3, 2, 1} means body length 3, method length 2 and kind 1.
  EXPECT_EQ((*frames)[0].header, (rpc_wire::frame::Header{3, 2, 1}));
  EXPECT_EQ((*frames)[1].method, "");
  EXPECT_TRUE((*frames)[1].body.empty());
  EXPECT_EQ((*frames)[1].header.kind, 7);
  EXPECT_EQ((*frames)[2].method, "z");
  EXPECT_EQ((*frames)[2].header.kind, 4);
  // Views point into the given buffer.
  EXPECT_EQ((*frames)[2].body.data(), body.data() + body.size() - 1);
}

TEST(ParseFrames, EmptyBodyIsNoFrames) {
  auto frames = parse_frames({});
  ASSERT_TRUE(frames.has_value());
  EXPECT_TRUE(frames->empty());
}

TEST(ParseFrames, Failures) {
  struct Case {
    const char* name;
    const char* hex;
    FrameError expected;
  };
  // Each error value is the byte offset where the failing part starts. In the last case the first
  // frame takes 6 bytes, the second header sits at 6 to 11, the method at 12 and the body at 13.
  const Case cases[] = {
      {"five bytes", "01 01 00 00 00", {K::TruncatedHeader, 0, {}}},
      {"stray bytes after a frame", "01 01 01000000 61 f6  aa bb cc", {K::TruncatedHeader, 8, {}}},
      {"method longer than what follows", "0a 01 00000000 61626364", {K::TruncatedMethod, 6, {}}},
      {"method with 0xFF", "02 01 00000000 61ff", {K::InvalidMethod, 6, {}}},
      {"method with truncated UTF-8", "01 01 00000000 c3", {K::InvalidMethod, 6, {}}},
      {"body longer than what follows", "01 01 05000000 61 01020304", {K::TruncatedBody, 7, {}}},
      {"second frame truncated body", "00 01 00000000  01 04 ffffffff 61 00", {K::TruncatedBody, 13, {}}},
  };
  for (const auto& c : cases) {
    auto frames = parse_frames(unhex(c.hex));
    ASSERT_FALSE(frames.has_value()) << c.name;
    EXPECT_EQ(frames.error(), c.expected) << c.name << ": " << rpc_wire::frame::to_string(frames.error());
  }
}

struct Pair {
  std::uint64_t n;
  void encode(rpc_wire::cbor::Writer& w) const { w.array(1), w.uint(n); }
  // Reads the array head, steps to its first element, reads the integer, then skip_rest consumes
  // any further elements so the reader ends after the whole array.
  static rpc_wire::Result<Pair> decode(rpc_wire::cbor::Reader& r) {
    auto c = r.array();
    if (!c) return std::unexpected(c.error());
    auto more = c->next(r);
    if (!more) return std::unexpected(more.error());
    auto n = r.uint<std::uint64_t>();
    if (!n) return std::unexpected(n.error());
    if (auto s = c->skip_rest(r); !s) return std::unexpected(s.error());
    return Pair{*n};
  }
};

TEST(Codec, DecodeIgnoresBytesAfterTheFirstItem) {
  // 81 07 is the array [7]. The trailing ff ff 00 is never inspected.
  auto p = rpc_wire::decode<Pair>(unhex("81 07 ff ff 00"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->n, 7u);
  auto bytes = rpc_wire::encode(Pair{500});
  ASSERT_TRUE(bytes.has_value());
  // 500 is above 255, so it takes the head 19 followed by the two bytes 01f4.
  EXPECT_EQ(tohex(*bytes), "811901f4");
}

}  // namespace
