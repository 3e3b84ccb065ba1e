#pragma once
// The two entry points through which every message becomes bytes and back.
// A message type provides `void encode(cbor::Writer&) const` and/or
// `static Result<T> decode(cbor::Reader&)`.
#include <concepts>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"

namespace rpc_wire {

template <class T>
concept EncodableMessage = requires(const T& t, cbor::Writer& w) { t.encode(w); };

template <class T>
concept DecodableMessage = requires(cbor::Reader& r) {
  { T::decode(r) } -> std::same_as<Result<T>>;
};

// Encoding into memory cannot fail for any message of ours; the error text
// is kept for the frame layer's contract.
template <EncodableMessage T>
std::expected<std::vector<std::uint8_t>, std::string> encode(const T& message) {
  std::vector<std::uint8_t> out;
  cbor::Writer w(out);
  message.encode(w);
  return out;
}

// Decodes one message from the first byte; bytes after the first complete
// item are ignored. Render a failure with to_string(error).
template <DecodableMessage T>
Result<T> decode(std::span<const std::uint8_t> bytes) {
  cbor::Reader r(bytes);
  return T::decode(r);
}

}  // namespace rpc_wire
