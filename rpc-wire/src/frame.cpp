/*
 * Builds and splits binary frames of a 6-byte header, a method name and a body. request() in the
 * header checks the method length, encodes the message and calls assemble_request, which checks
 * the body length and lays out the bytes. parse_frames walks a received buffer frame by frame,
 * returning views into it. Body size is limited only on the building side. to_string turns each
 * FrameError kind into a log message.
 */
#include "rpc_wire/frame.hpp"

#include <algorithm>

#include "vessa/utf8.hpp"

namespace rpc_wire::frame {

std::string to_string(const FrameError& e) {
  using K = FrameError::Kind;
  switch (e.kind) {
    case K::BodyTooLarge:
      return "frame body of " + std::to_string(e.value) + " bytes exceeds the limit of " + std::to_string(max_body_len) + " bytes";
    case K::MethodTooLong:
      return "method name of " + std::to_string(e.value) + " bytes exceeds the limit of " + std::to_string(max_method_len) + " bytes";
    case K::Encode:
      return e.text;
    case K::TruncatedHeader:
      return "truncated frame header at offset " + std::to_string(e.value);
    case K::TruncatedMethod:
      return "truncated method name at offset " + std::to_string(e.value);
    case K::InvalidMethod:
      return "method name at offset " + std::to_string(e.value) + " is not valid UTF-8";
    case K::TruncatedBody:
      return "truncated frame body at offset " + std::to_string(e.value);
  }
  return "frame error";
}

// body_len is stored little-endian. For example, 0x01020304 becomes 04 03 02 01 after the method
// length and kind bytes.
std::array<std::uint8_t, header_len> Header::encode() const noexcept {
  return {method_len,
          kind,
          static_cast<std::uint8_t>(body_len),
          static_cast<std::uint8_t>(body_len >> 8),
          static_cast<std::uint8_t>(body_len >> 16),
          static_cast<std::uint8_t>(body_len >> 24)};
}

// 255 still passes and 256 fails, because the length must fit the one header byte.
std::expected<std::uint8_t, FrameError> method_len_u8(std::size_t length) {
  if (length > max_method_len) return std::unexpected(FrameError{FrameError::Kind::MethodTooLong, length, {}});
  return static_cast<std::uint8_t>(length);
}

std::expected<std::uint32_t, FrameError> body_len_u32(std::size_t length) {
  if (length > max_body_len) return std::unexpected(FrameError{FrameError::Kind::BodyTooLarge, length, {}});
  return static_cast<std::uint32_t>(length);
}

// Each frame's end is the next frame's start, so zero-length frames still advance by the header.
// Every check compares the remaining space with a length instead of adding to the offset, so
// header values near 2^32 cannot wrap the arithmetic.
std::expected<std::vector<ParsedFrame>, FrameError> parse_frames(std::span<const std::uint8_t> body) {
  using K = FrameError::Kind;
  std::vector<ParsedFrame> frames;
  std::size_t offset = 0;
  while (offset < body.size()) {
    const std::size_t left = body.size() - offset;
    if (left < header_len) return std::unexpected(FrameError{K::TruncatedHeader, offset, {}});
    const std::uint8_t* h = body.data() + offset;
    Header header;
    header.method_len = h[0];
    header.kind = h[1];
    header.body_len = static_cast<std::uint32_t>(h[2]) | static_cast<std::uint32_t>(h[3]) << 8 |
                      static_cast<std::uint32_t>(h[4]) << 16 | static_cast<std::uint32_t>(h[5]) << 24;
    const std::size_t method_at = offset + header_len;
    // left is at least header_len here, so the subtraction cannot wrap.
    if (left - header_len < header.method_len) return std::unexpected(FrameError{K::TruncatedMethod, method_at, {}});
    const std::string_view method(reinterpret_cast<const char*>(body.data() + method_at), header.method_len);
    // An empty method name passes this check.
    if (!vessa_base::is_valid_utf8(method)) return std::unexpected(FrameError{K::InvalidMethod, method_at, {}});
    const std::size_t body_at = method_at + header.method_len;
    // body_at is at most body.size() after the method check, so this difference is the number of
    // bytes still left.
    if (body.size() - body_at < header.body_len) return std::unexpected(FrameError{K::TruncatedBody, body_at, {}});
    frames.push_back(ParsedFrame{method, body.subspan(body_at, header.body_len), header});
    offset = body_at + header.body_len;
  }
  return frames;
}

namespace detail {

// method_len comes from the caller and is written as given; request() derives it from
// method.size(), so the two agree. The output is sized once and then filled by three consecutive
// copies.
std::expected<std::vector<std::uint8_t>, FrameError> assemble_request(std::string_view method, std::uint8_t method_len,
                                                                      std::span<const std::uint8_t> body) {
  auto body_len = body_len_u32(body.size());
  if (!body_len) return std::unexpected(std::move(body_len).error());
  const Header header{*body_len, method_len, kind_request};
  std::vector<std::uint8_t> out(header_len + method.size() + body.size());
  const auto head = header.encode();
  auto it = std::copy(head.begin(), head.end(), out.begin());
  it = std::copy(method.begin(), method.end(), it);
  std::copy(body.begin(), body.end(), it);
  return out;
}

}  // namespace detail
}  // namespace rpc_wire::frame
