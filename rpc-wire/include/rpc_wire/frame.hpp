#pragma once
// Binary frames: a 6-byte header (method_len u8, kind u8, body_len u32
// little-endian), the method name, then the CBOR body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rpc_wire/codec.hpp"

namespace rpc_wire::frame {

inline constexpr std::uint8_t kind_request = 1;
inline constexpr std::uint8_t kind_error = 4;
inline constexpr std::size_t header_len = 6;
inline constexpr std::size_t max_method_len = 255;
// Applied when a request is built; received frames are not limited.
inline constexpr std::size_t max_body_len = 0x4000000;

struct FrameError {
  enum class Kind : std::uint8_t {
    BodyTooLarge,     // value: encoded body length
    MethodTooLong,    // value: method name length
    Encode,           // text: the encoder's error text
    TruncatedHeader,  // value: offset of the frame start
    TruncatedMethod,  // value: offset of the method name
    InvalidMethod,    // value: offset of the method name
    TruncatedBody,    // value: offset of the body
  };
  Kind kind;
  std::uint64_t value = 0;
  std::string text;

  friend bool operator==(const FrameError&, const FrameError&) = default;
};

// For logs and error causes only; callers substitute their own messages.
std::string to_string(const FrameError& error);

struct Header {
  std::uint32_t body_len = 0;
  std::uint8_t method_len = 0;
  std::uint8_t kind = 0;

  std::array<std::uint8_t, header_len> encode() const noexcept;

  friend bool operator==(const Header&, const Header&) = default;
};

// Views into the buffer given to parse_frames; valid only while it lives.
struct ParsedFrame {
  std::string_view method;
  std::span<const std::uint8_t> body;
  Header header;
};

std::expected<std::uint8_t, FrameError> method_len_u8(std::size_t length);
std::expected<std::uint32_t, FrameError> body_len_u32(std::size_t length);

// Splits a received body into frames; never reads past its end. An empty
// body gives an empty list; any truncation fails the whole parse.
std::expected<std::vector<ParsedFrame>, FrameError> parse_frames(std::span<const std::uint8_t> body);

namespace detail {
// Checks the body length and lays out header, method and body in one buffer.
std::expected<std::vector<std::uint8_t>, FrameError> assemble_request(std::string_view method, std::uint8_t method_len,
                                                                      std::span<const std::uint8_t> body);
}  // namespace detail

// The single frame (kind 1) that forms a request body. The method length is
// checked before anything is encoded.
template <EncodableMessage T>
std::expected<std::vector<std::uint8_t>, FrameError> request(std::string_view method, const T& message) {
  auto method_len = method_len_u8(method.size());
  if (!method_len) return std::unexpected(std::move(method_len).error());
  auto body = rpc_wire::encode(message);
  if (!body) return std::unexpected(FrameError{FrameError::Kind::Encode, 0, std::move(body).error()});
  return detail::assemble_request(method, *method_len, *body);
}

}  // namespace rpc_wire::frame
