/*
 * Appends CBOR items to a byte vector the caller owns, each value written in its shortest head.
 * array() writes only the head, so the caller must then write exactly that many elements; nothing
 * here counts them. Every method with a length or number goes through head(), which picks the
 * argument width.
 */
#pragma once
// CBOR writer using preferred serialization: every head in its shortest form,
// only definite lengths.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rpc_wire::cbor {

class Writer {
 public:
  // Only a reference is kept, so the vector must outlive the writer; bytes are appended after
  // whatever it already holds.
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  void array(std::uint64_t length) { head(4, length); }
  void uint(std::uint64_t value) { head(0, value); }
  // For -5 the argument is 4, giving the single byte 0x24; INT64_MIN gives argument
  // 0x7FFFFFFFFFFFFFFF in an 8-byte head, 0x3B then 7F FF ... FF.
  void integer(std::int64_t value) {
    if (value >= 0) {
      head(0, static_cast<std::uint64_t>(value));
    } else {
      // -1 - value without overflow at INT64_MIN.
      head(1, ~static_cast<std::uint64_t>(value));
    }
  }
  void boolean(bool value) { out_.push_back(value ? 0xF5 : 0xF4); }
  void null() { out_.push_back(0xF6); }
  void text(std::string_view value) {
    head(3, value.size());
    out_.insert(out_.end(), value.begin(), value.end());
  }
  void bytes(std::span<const std::uint8_t> value) {
    head(2, value.size());
    out_.insert(out_.end(), value.begin(), value.end());
  }

 private:
  // The major type fills the top three bits. For example, 300 as major 0 needs two bytes, so the
  // output is 0x19 0x01 0x2C, and 23 still fits in the initial byte as 0x17.
  void head(std::uint8_t major, std::uint64_t arg) {
    const auto ib = static_cast<std::uint8_t>(major << 5);
    if (arg < 24) {
      out_.push_back(static_cast<std::uint8_t>(ib | arg));
    } else if (arg <= 0xFF) {
      out_.push_back(ib | 24);
      out_.push_back(static_cast<std::uint8_t>(arg));
    } else if (arg <= 0xFFFF) {
      out_.push_back(ib | 25);
      put_be(arg, 2);
    } else if (arg <= 0xFFFFFFFF) {
      out_.push_back(ib | 26);
      put_be(arg, 4);
    } else {
      out_.push_back(ib | 27);
      put_be(arg, 8);
    }
  }
  void put_be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  std::vector<std::uint8_t>& out_;
};

}  // namespace rpc_wire::cbor
