/*
 * Turns a DecodeError into one line of text, with wording chosen by kind. Every kind except
 * Message with npos appends the byte position.
 */
#include "rpc_wire/decode_error.hpp"

namespace rpc_wire {

namespace {
// Shared suffix, so that each message names the position the same way.
std::string at(std::size_t position) { return " at byte " + std::to_string(position); }
}  // namespace

std::string to_string(const DecodeError& e) {
  const std::string detail(e.detail);
  switch (e.kind) {
    case DecodeErrorKind::UnexpectedEnd:
      return "unexpected end of input in item" + at(e.position);
    case DecodeErrorKind::Malformed:
      return "malformed CBOR" + at(e.position) + ": " + detail;
    case DecodeErrorKind::WrongType:
      return "invalid type" + at(e.position) + ": expected " + detail;
    case DecodeErrorKind::Overflow:
      return "integer overflow" + at(e.position) + ": value does not fit " + detail;
    case DecodeErrorKind::InvalidUtf8:
      return "invalid UTF-8 in text string" + at(e.position);
    case DecodeErrorKind::MissingField:
      return "missing value for field " + detail + " (index " + std::to_string(e.value) + ") of record" + at(e.position);
    case DecodeErrorKind::UnknownVariant:
      return "unknown variant " + std::to_string(e.value) + at(e.position);
    case DecodeErrorKind::Message:
      // Errors with no position, such as the UUID length error, give their fixed text alone.
      if (e.position == DecodeError::npos) return detail;
      return detail + at(e.position);
  }
  // Reached only if kind holds a value outside the enumerators, since every listed kind returns.
  return "decode error";
}

}  // namespace rpc_wire
