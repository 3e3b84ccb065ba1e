#pragma once
// One-pass pull reader over a byte span. Every error carries the byte offset
// of the item it concerns. Nothing is allocated from counts announced by the
// input, and nothing recurses on input nesting (skip() keeps its own stack).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>

#include "rpc_wire/decode_error.hpp"
#include "vessa/utf8.hpp"

namespace rpc_wire::cbor {

class Reader;

// Walks the elements of one array, definite or indefinite.
class ArrayCursor {
 public:
  // True when another element follows; consumes the break byte that ends an
  // indefinite array.
  Result<bool> next(Reader& r);
  // Skips every element not yet read, and the break byte.
  Result<void> skip_rest(Reader& r);

  std::size_t start() const noexcept { return start_; }
  bool indefinite() const noexcept { return indefinite_; }
  // Elements announced and not yet read (definite arrays only).
  std::uint64_t remaining() const noexcept { return remaining_; }

 private:
  friend class Reader;
  std::size_t start_ = 0;
  std::uint64_t remaining_ = 0;
  bool indefinite_ = false;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) noexcept : data_(input) {}

  std::size_t position() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ >= data_.size(); }

  Result<ArrayCursor> array() {
    const std::size_t at = pos_;
    if (pos_ < data_.size() && data_[pos_] >= 0x80 && data_[pos_] < 0x98) {  // short definite head
      ArrayCursor c;
      c.start_ = at;
      c.remaining_ = data_[pos_++] - 0x80u;
      return c;
    }
    auto h = head();
    if (!h) return std::unexpected(h.error());
    if (h->major != 4) return std::unexpected(wrong_type(at, "array"));
    ArrayCursor c;
    c.start_ = at;
    c.indefinite_ = h->indefinite;
    c.remaining_ = h->indefinite ? 0 : h->arg;
    return c;
  }

  template <std::unsigned_integral T>
  Result<T> uint() {
    const std::size_t at = pos_;
    if (pos_ < data_.size() && data_[pos_] < 0x18) return static_cast<T>(data_[pos_++]);
    auto h = head();
    if (!h) return std::unexpected(h.error());
    if (h->major != 0) return std::unexpected(wrong_type(at, "unsigned integer"));
    if (h->arg > std::numeric_limits<T>::max()) return std::unexpected(overflow(at, width_name<T>()));
    return static_cast<T>(h->arg);
  }

  template <std::signed_integral T>
  Result<T> integer() {
    const std::size_t at = pos_;
    if (pos_ < data_.size() && data_[pos_] < 0x18) return static_cast<T>(data_[pos_++]);
    auto h = head();
    if (!h) return std::unexpected(h.error());
    if (h->major > 1) return std::unexpected(wrong_type(at, "integer"));
    // For major 1 the value is -1 - arg, which fits exactly when arg fits.
    if (h->arg > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(overflow(at, width_name<T>()));
    const auto v = static_cast<T>(h->arg);
    return h->major == 0 ? v : static_cast<T>(-1 - v);
  }

  Result<bool> boolean() {
    if (at_end()) return std::unexpected(unexpected_end(pos_));
    const std::uint8_t b = data_[pos_];
    if (b != 0xF4 && b != 0xF5) return std::unexpected(wrong_type(pos_, "boolean"));
    ++pos_;
    return b == 0xF5;
  }

  // Consumes a null when it is the next item.
  bool null() noexcept {
    if (pos_ < data_.size() && data_[pos_] == 0xF6) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A definite-length text string with valid UTF-8, viewed in the input.
  Result<std::string_view> text() {
    const std::size_t at = pos_;
    auto body = string_body(3, "text string");
    if (!body) return std::unexpected(body.error());
    const auto s = *body;
    const std::string_view view(reinterpret_cast<const char*>(s.data()), s.size());
    if (!ascii(s) && !vessa_base::is_valid_utf8(view)) return std::unexpected(DecodeError{DecodeErrorKind::InvalidUtf8, at, 0, {}});
    return view;
  }

  // A definite-length byte string, viewed in the input.
  Result<std::span<const std::uint8_t>> bytes() { return string_body(2, "byte string"); }

  // An unsigned integer below `count`; any other code is UnknownVariant with
  // the code and its position.
  Result<std::uint64_t> enum_code(std::uint64_t count) {
    const std::size_t at = pos_;
    auto code = uint<std::uint64_t>();
    if (!code) return code;
    if (*code >= count) return std::unexpected(DecodeError{DecodeErrorKind::UnknownVariant, at, *code, {}});
    return code;
  }

  // Skips one whole item, nested arrays, maps and tags included.
  Result<void> skip();

 private:
  friend class ArrayCursor;

  struct Head {
    std::uint8_t major;
    bool indefinite;
    std::uint64_t arg;  // for major 7: the simple value or float bits
  };

  Result<Head> head() {
    if (at_end()) return std::unexpected(unexpected_end(pos_));
    const std::size_t at = pos_;
    const std::uint8_t ib = data_[pos_++];
    const std::uint8_t major = ib >> 5;
    const std::uint8_t info = ib & 0x1F;
    if (info < 24) return Head{major, false, info};
    if (info <= 27) {
      const std::size_t n = std::size_t{1} << (info - 24);
      if (data_.size() - pos_ < n) return std::unexpected(unexpected_end(at));
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
      pos_ += n;
      if (major == 7 && info == 24 && v < 32) return std::unexpected(malformed(at, "two-byte simple value below 32"));
      return Head{major, false, v};
    }
    if (info == 31 && major >= 2 && major <= 5) return Head{major, true, 0};
    return std::unexpected(malformed(at, info == 31 ? "unexpected break or indefinite length" : "reserved additional information"));
  }

  Result<std::span<const std::uint8_t>> string_body(std::uint8_t major, std::string_view what) {
    const std::size_t at = pos_;
    if (pos_ < data_.size() && (data_[pos_] >> 5) == major && (data_[pos_] & 0x1F) < 24 &&
        std::size_t{data_[pos_] & 0x1Fu} < data_.size() - pos_) {  // short string, fully present
      auto s = data_.subspan(pos_ + 1, data_[pos_] & 0x1Fu);
      pos_ += 1 + s.size();
      return s;
    }
    auto h = head();
    if (!h) return std::unexpected(h.error());
    if (h->major != major || h->indefinite) return std::unexpected(wrong_type(at, what));
    if (h->arg > data_.size() - pos_) return std::unexpected(unexpected_end(at));
    auto s = data_.subspan(pos_, static_cast<std::size_t>(h->arg));
    pos_ += s.size();
    return s;
  }

  // Most texts are short and ASCII; this spares the call to the validator.
  static bool ascii(std::span<const std::uint8_t> s) noexcept {
    std::uint8_t any = 0;
    for (auto b : s) any |= b;
    return any < 0x80;
  }

  template <class T>
  static constexpr std::string_view width_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
  }

  static DecodeError unexpected_end(std::size_t at) { return {DecodeErrorKind::UnexpectedEnd, at, 0, {}}; }
  static DecodeError malformed(std::size_t at, std::string_view why) { return {DecodeErrorKind::Malformed, at, 0, why}; }
  static DecodeError wrong_type(std::size_t at, std::string_view expected) {
    return {DecodeErrorKind::WrongType, at, 0, expected};
  }
  static DecodeError overflow(std::size_t at, std::string_view width) { return {DecodeErrorKind::Overflow, at, 0, width}; }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

inline Result<bool> ArrayCursor::next(Reader& r) {
  if (!indefinite_) {
    if (remaining_ == 0) return false;
    --remaining_;
    return true;
  }
  if (r.at_end()) return std::unexpected(Reader::unexpected_end(r.pos_));
  if (r.data_[r.pos_] == 0xFF) {
    ++r.pos_;
    indefinite_ = false;  // ended: further calls report no more elements
    return false;
  }
  return true;
}

inline Result<void> ArrayCursor::skip_rest(Reader& r) {
  for (;;) {
    auto more = next(r);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto s = r.skip(); !s) return s;
  }
}

}  // namespace rpc_wire::cbor
