#pragma once
// The RPC error document: the body of an error frame. A tagged union written
// as [variant index, payload]; the variant order below is the wire order.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "rpc_wire/decode_error.hpp"

namespace vessa_rpc_types::error {

// [0] kind "Cause::kind", [1] message "Cause::message"
struct Cause {
  std::string kind;
  std::string message;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Cause> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, Cause& out);
  friend bool operator==(const Cause&, const Cause&) = default;
};

// [0] service "Hop::service", [1] operation "Hop::operation",
// [2], [3] optional texts the client does not use (accepted, skipped),
// [4] kind "Hop::kind", [5] message "Hop::message", [6] causes "Hop::causes"
struct Hop {
  std::string service;
  std::string operation;
  std::string kind;
  std::string message;
  std::vector<Cause> causes;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Hop> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, Hop& out);
  friend bool operator==(const Hop&, const Hop&) = default;
};

// [0] hops "DebugInfo::hops", [1] optional text the client does not use.
struct DebugInfo {
  std::vector<Hop> hops;

  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<DebugInfo> decode(rpc_wire::cbor::Reader& r);
  // Into a default-constructed value, in place (list elements).
  static rpc_wire::Result<void> decode_into(rpc_wire::cbor::Reader& r, DebugInfo& out);
  friend bool operator==(const DebugInfo&, const DebugInfo&) = default;
};

// Variant payloads; labels are "Error::<Variant>::<field>".
struct Unauthorized {  // 0
  std::string message;
  friend bool operator==(const Unauthorized&, const Unauthorized&) = default;
};
struct NotFound {  // 1
  std::string resource;
  std::string identifier;
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
struct PaymentRequired {  // 2: no fields, payload skipped
  friend bool operator==(const PaymentRequired&, const PaymentRequired&) = default;
};
struct InvalidRequest {  // 3
  std::string message;
  friend bool operator==(const InvalidRequest&, const InvalidRequest&) = default;
};
struct Internal {  // 4
  std::string message;
  friend bool operator==(const Internal&, const Internal&) = default;
};
struct UnsupportedOp {  // 5
  std::string method;
  friend bool operator==(const UnsupportedOp&, const UnsupportedOp&) = default;
};
struct RateLimited {  // 6
  std::uint64_t retry_after_ms = 0;
  friend bool operator==(const RateLimited&, const RateLimited&) = default;
};
struct Conflict {  // 7
  std::string message;
  friend bool operator==(const Conflict&, const Conflict&) = default;
};
struct Forbidden {  // 8
  std::string message;
  friend bool operator==(const Forbidden&, const Forbidden&) = default;
};
struct CapacityExhausted {  // 9
  std::string message;
  friend bool operator==(const CapacityExhausted&, const CapacityExhausted&) = default;
};
struct InternalDetailed {  // 10: displays like Internal; debug is kept, never shown
  std::string message;
  DebugInfo debug;
  friend bool operator==(const InternalDetailed&, const InternalDetailed&) = default;
};

struct Error {
  // variant index == wire index
  using Variant = std::variant<Unauthorized, NotFound, PaymentRequired, InvalidRequest, Internal, UnsupportedOp,
                               RateLimited, Conflict, Forbidden, CapacityExhausted, InternalDetailed>;
  Variant value;

  // The service sends these; the encoder exists for tests and stand-ins.
  void encode(rpc_wire::cbor::Writer& w) const;
  static rpc_wire::Result<Error> decode(rpc_wire::cbor::Reader& r);
  friend bool operator==(const Error&, const Error&) = default;
};

// The display text, e.g. "vm 'abc' not found", "rate limited (retry after
// 1500ms)", "internal error: m".
std::string to_string(const Error& error);

}  // namespace vessa_rpc_types::error
