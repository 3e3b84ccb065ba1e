#pragma once
// Identifier fields: a definite-length byte string of exactly 16 bytes in
// RFC 9562 order.
#include <optional>

#include "rpc_wire/cbor/reader.hpp"
#include "rpc_wire/cbor/writer.hpp"
#include "vessa/uuid.hpp"

namespace rpc_wire::cbor::uuid {

void encode(Writer& w, const vessa_base::Uuid& id);
// A byte string of another length fails with "UUID must be 16 bytes".
Result<vessa_base::Uuid> decode(Reader& r);

namespace option {
// Absent is written as null.
void encode(Writer& w, const std::optional<vessa_base::Uuid>& id);
// Null reads as absent; anything else must be a 16-byte byte string.
Result<std::optional<vessa_base::Uuid>> decode(Reader& r);
}  // namespace option

}  // namespace rpc_wire::cbor::uuid
