/*
 * Encodes, decodes and displays the RPC error document. Each record type is described once by a
 * constexpr tuple that pairs its members with wire indices and labels, and the shared
 * encode_record, decode_record and decode_record_into helpers work from that tuple in both
 * directions. Error goes on the wire as a variant index plus a payload: decode reads the index and
 * hands the payload to the matching tuple, encode writes value.index() before the payload, and
 * to_string turns a decoded value into a sentence.
 */
#include "vessa_rpc_types/error.hpp"


#include "rpc_wire/cbor/record.hpp"

namespace vessa_rpc_types::error {

using rpc_wire::DecodeError;
using rpc_wire::DecodeErrorKind;
using rpc_wire::Result;
using rpc_wire::cbor::decode_record;
using rpc_wire::cbor::decode_record_into;
using rpc_wire::cbor::encode_record;
using rpc_wire::cbor::field;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;

namespace {

constexpr auto cause_fields =
    std::tuple{field<0, &Cause::kind>("Cause::kind"), field<1, &Cause::message>("Cause::message")};
// Indices 2 and 3 are optional texts this client has no use for; left
// unlisted, they are skipped whatever they hold.
constexpr auto hop_fields = std::tuple{
    field<0, &Hop::service>("Hop::service"), field<1, &Hop::operation>("Hop::operation"),
    field<4, &Hop::kind>("Hop::kind"),       field<5, &Hop::message>("Hop::message"),
    field<6, &Hop::causes>("Hop::causes"),
};
// InternalDetailed nests DebugInfo, which holds Hops, which hold Causes, so decoding one
// InternalDetailed passes through all three tuples, with list elements filled through the
// decode_into functions below.
constexpr auto debug_info_fields = std::tuple{field<0, &DebugInfo::hops>("DebugInfo::hops")};

// One tuple per variant payload, each starting at index 0; PaymentRequired has none because its
// payload is never read as a record.
constexpr auto unauthorized_fields = std::tuple{field<0, &Unauthorized::message>("Error::Unauthorized::message")};
constexpr auto not_found_fields = std::tuple{field<0, &NotFound::resource>("Error::NotFound::resource"),
                                             field<1, &NotFound::identifier>("Error::NotFound::identifier")};
constexpr auto invalid_request_fields =
    std::tuple{field<0, &InvalidRequest::message>("Error::InvalidRequest::message")};
constexpr auto internal_fields = std::tuple{field<0, &Internal::message>("Error::Internal::message")};
constexpr auto unsupported_op_fields = std::tuple{field<0, &UnsupportedOp::method>("Error::UnsupportedOp::method")};
// The only numeric payload field, printed by to_string in milliseconds: 250 gives "rate limited
// (retry after 250ms)".
constexpr auto rate_limited_fields =
    std::tuple{field<0, &RateLimited::retry_after_ms>("Error::RateLimited::retry_after_ms")};
constexpr auto conflict_fields = std::tuple{field<0, &Conflict::message>("Error::Conflict::message")};
constexpr auto forbidden_fields = std::tuple{field<0, &Forbidden::message>("Error::Forbidden::message")};
constexpr auto capacity_exhausted_fields =
    std::tuple{field<0, &CapacityExhausted::message>("Error::CapacityExhausted::message")};
constexpr auto internal_detailed_fields =
    std::tuple{field<0, &InternalDetailed::message>("Error::InternalDetailed::message"),
               field<1, &InternalDetailed::debug>("Error::InternalDetailed::debug")};

// Decodes one payload of type V and wraps it as an Error, so each switch case stays one line; a
// failed decode is passed on with its error unchanged.
template <class V, class Fields>
Result<Error> payload(Reader& r, const Fields& fields) {
  auto v = decode_record<V>(r, fields);
  if (!v) return std::unexpected(v.error());
  return Error{std::move(*v)};
}

}  // namespace

void Cause::encode(Writer& w) const { encode_record(w, *this, cause_fields); }
Result<Cause> Cause::decode(Reader& r) { return decode_record<Cause>(r, cause_fields); }
Result<void> Cause::decode_into(Reader& r, Cause& out) { return decode_record_into(r, out, cause_fields); }

// The unused optional texts at 2 and 3 are written as null.
void Hop::encode(Writer& w) const { encode_record(w, *this, hop_fields); }
Result<Hop> Hop::decode(Reader& r) { return decode_record<Hop>(r, hop_fields); }
Result<void> Hop::decode_into(Reader& r, Hop& out) { return decode_record_into(r, out, hop_fields); }

void DebugInfo::encode(Writer& w) const { encode_record(w, *this, debug_info_fields); }
Result<DebugInfo> DebugInfo::decode(Reader& r) { return decode_record<DebugInfo>(r, debug_info_fields); }
Result<void> DebugInfo::decode_into(Reader& r, DebugInfo& out) { return decode_record_into(r, out, debug_info_fields); }

Result<Error> Error::decode(Reader& r) {
  const std::size_t start = r.position();
  auto cur = r.array();
  // Only a definite-length array of exactly two items passes; a non-array, an indefinite array, or
  // one with one or three items all get the same Message error at the array's start offset.
  if (!cur || cur->indefinite() || cur->remaining() != 2)
    return std::unexpected(DecodeError{DecodeErrorKind::Message, start, 0, "expected enum (2-element array)"});
  // Taken before the index is read, so an unknown-variant error points at the index itself rather
  // than at the array header.
  const std::size_t code_at = r.position();
  auto index = r.uint<std::uint32_t>();
  if (!index) return std::unexpected(index.error());
  switch (*index) {
    case 0: return payload<Unauthorized>(r, unauthorized_fields);
    case 1: return payload<NotFound>(r, not_found_fields);
    // PaymentRequired has no fields: whatever item fills the payload slot is skipped unchecked,
    // and only a failure to skip it is an error.
    case 2:
      if (auto s = r.skip(); !s) return std::unexpected(s.error());
      return Error{PaymentRequired{}};
    case 3: return payload<InvalidRequest>(r, invalid_request_fields);
    case 4: return payload<Internal>(r, internal_fields);
    case 5: return payload<UnsupportedOp>(r, unsupported_op_fields);
    case 6: return payload<RateLimited>(r, rate_limited_fields);
    case 7: return payload<Conflict>(r, conflict_fields);
    case 8: return payload<Forbidden>(r, forbidden_fields);
    case 9: return payload<CapacityExhausted>(r, capacity_exhausted_fields);
    case 10: return payload<InternalDetailed>(r, internal_detailed_fields);
    // Indices 11 and up fail as UnknownVariant, carrying the index value and code_at.
    default:
      return std::unexpected(DecodeError{DecodeErrorKind::UnknownVariant, code_at, *index, {}});
  }
}

// The code written is value.index(), so the order of alternatives in Error::Variant is the wire
// order, and reordering them changes every encoded code.
void Error::encode(Writer& w) const {
  w.array(2);
  w.uint(value.index());
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // PaymentRequired writes null, which decode skips. Any alternative not matched above
        // reaches the final else, so a new variant needs its own branch here, a case in decode and
        // a line in to_string.
        if constexpr (std::is_same_v<V, Unauthorized>) encode_record(w, v, unauthorized_fields);
        else if constexpr (std::is_same_v<V, NotFound>) encode_record(w, v, not_found_fields);
        else if constexpr (std::is_same_v<V, PaymentRequired>) w.null();
        else if constexpr (std::is_same_v<V, InvalidRequest>) encode_record(w, v, invalid_request_fields);
        else if constexpr (std::is_same_v<V, Internal>) encode_record(w, v, internal_fields);
        else if constexpr (std::is_same_v<V, UnsupportedOp>) encode_record(w, v, unsupported_op_fields);
        else if constexpr (std::is_same_v<V, RateLimited>) encode_record(w, v, rate_limited_fields);
        else if constexpr (std::is_same_v<V, Conflict>) encode_record(w, v, conflict_fields);
        else if constexpr (std::is_same_v<V, Forbidden>) encode_record(w, v, forbidden_fields);
        else if constexpr (std::is_same_v<V, CapacityExhausted>) encode_record(w, v, capacity_exhausted_fields);
        else encode_record(w, v, internal_detailed_fields);
      },
      value);
}

// Plain concatenation with no special case for empty fields: an Unauthorized with an empty message
// reads "unauthorized: " with a trailing space.
std::string to_string(const Error& error) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Unauthorized>) return "unauthorized: " + v.message;
        else if constexpr (std::is_same_v<V, NotFound>) return v.resource + " '" + v.identifier + "' not found";
        else if constexpr (std::is_same_v<V, PaymentRequired>) return "payment required";
        else if constexpr (std::is_same_v<V, InvalidRequest>) return "invalid request: " + v.message;
        else if constexpr (std::is_same_v<V, Internal>) return "internal error: " + v.message;
        else if constexpr (std::is_same_v<V, UnsupportedOp>) return "unsupported operation: " + v.method;
        else if constexpr (std::is_same_v<V, RateLimited>) return "rate limited (retry after " + std::to_string(v.retry_after_ms) + "ms)";
        else if constexpr (std::is_same_v<V, Conflict>) return "conflict: " + v.message;
        else if constexpr (std::is_same_v<V, Forbidden>) return "forbidden: " + v.message;
        else if constexpr (std::is_same_v<V, CapacityExhausted>) return "capacity exhausted: " + v.message;
        else return "internal error: " + v.message;
      },
      error.value);
}

}  // namespace vessa_rpc_types::error
