#pragma once
// The one error value every decoder returns. It never allocates: labels and
// messages are static texts, so a decode that fails (or an optional field
// that turns out absent) costs nothing beyond the value itself.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace rpc_wire {

enum class DecodeErrorKind : std::uint8_t {
  UnexpectedEnd,   // input ends inside an item
  Malformed,       // not well-formed CBOR (reserved values, stray break, ...)
  WrongType,       // well-formed, but not what the field needs
  Overflow,        // integer does not fit the field's width
  InvalidUtf8,     // text string that is not valid UTF-8
  MissingField,    // required field not present in a shorter record
  UnknownVariant,  // unknown enumeration code or union variant index
  Message,         // fixed message, e.g. "UUID must be 16 bytes"
};

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::Malformed;
  // Byte offset the error refers to (item or record start); npos when the
  // error carries no position ("UUID must be 16 bytes").
  std::size_t position = npos;
  // MissingField: field index; UnknownVariant: the code read.
  std::uint64_t value = 0;
  // MissingField: the field label ("Type::field"); WrongType: what was
  // expected ("text", "array", ...); Malformed/Message: the reason.
  std::string_view detail;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Human-readable description, containing every value the error carries.
std::string to_string(const DecodeError& error);

template <class T>
using Result = std::expected<T, DecodeError>;

}  // namespace rpc_wire
