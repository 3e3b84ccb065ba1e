/*
 * Writes a Uuid as a plain byte string and reads one back, accepting only exactly 16 bytes. The
 * option functions add null for absent around the same pair.
 */
#include "rpc_wire/cbor/uuid.hpp"

#include <algorithm>

namespace rpc_wire::cbor::uuid {

void encode(Writer& w, const vessa_base::Uuid& id) { w.bytes(id.bytes); }

Result<vessa_base::Uuid> decode(Reader& r) {
  auto b = r.bytes();
  if (!b) return std::unexpected(b.error());
  // The whole byte string has already been consumed, so a wrong length still leaves the reader
  // after the item.
  if (b->size() != 16) return std::unexpected(DecodeError{DecodeErrorKind::Message, DecodeError::npos, 0, "UUID must be 16 bytes"});
  vessa_base::Uuid id;
  std::copy(b->begin(), b->end(), id.bytes.begin());
  return id;
}

namespace option {

void encode(Writer& w, const std::optional<vessa_base::Uuid>& id) {
  if (id) uuid::encode(w, *id);
  else w.null();
}

Result<std::optional<vessa_base::Uuid>> decode(Reader& r) {
  // A null is consumed and gives an empty optional; anything else must be a 16-byte string.
  if (r.null()) return std::optional<vessa_base::Uuid>{};
  auto id = uuid::decode(r);
  if (!id) return std::unexpected(id.error());
  return std::optional<vessa_base::Uuid>{*id};
}

}  // namespace option
}  // namespace rpc_wire::cbor::uuid
