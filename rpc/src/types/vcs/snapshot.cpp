/*
 * Codes snapshot records and their list response as CBOR arrays and maps the snapshot Status enum
 * to text. Vm has seven positional fields. ListVmResponse holds a list of Vm records, and Vm also
 * offers decode_into to fill an existing object.
 */
#include "vessa_rpc_types/types/vcs/snapshot.hpp"

#include <array>

#include "rpc_wire/cbor/record.hpp"

namespace vessa_rpc_types::types::vcs::snapshot {

using rpc_wire::Result;
using rpc_wire::cbor::decode_record;
using rpc_wire::cbor::decode_record_into;
using rpc_wire::cbor::encode_record;
using rpc_wire::cbor::field;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;

// Indexes the name table by the enum's numeric value, so the table must follow enumerator order;
// the tests show 1 as ready and 2 as failed. Any value past the end of the table yields "unknown".
std::string_view as_str(Status status) noexcept {
  static constexpr std::array<std::string_view, 3> names = {"capturing", "ready", "failed"};
  const auto i = static_cast<std::size_t>(status);
  return i < names.size() ? names[i] : std::string_view("unknown");
}

namespace {
// parent_id and manifest_key have no name and accept CBOR null (f6) in the tests. status accepts 0
// to 2, and 3 fails as UnknownVariant.
constexpr auto vm_fields = std::tuple{
    field<0, &Vm::id>("Vm::id"),
    field<1, &Vm::vm_id>("Vm::vm_id"),
    field<2, &Vm::parent_id>(),
    field<3, &Vm::status>("Vm::status"),
    field<4, &Vm::memory_mib>("Vm::memory_mib"),
    field<5, &Vm::manifest_key>(),
    field<6, &Vm::created_at_millis>("Vm::created_at_millis"),
};
constexpr auto list_fields = std::tuple{field<0, &ListVmResponse::snapshots>("ListVmResponse::snapshots")};
}  // namespace

void Vm::encode(Writer& w) const { encode_record(w, *this, vm_fields); }
Result<Vm> Vm::decode(Reader& r) { return decode_record<Vm>(r, vm_fields); }
Result<void> Vm::decode_into(Reader& r, Vm& out) { return decode_record_into(r, out, vm_fields); }

void ListVmResponse::encode(Writer& w) const { encode_record(w, *this, list_fields); }
Result<ListVmResponse> ListVmResponse::decode(Reader& r) { return decode_record<ListVmResponse>(r, list_fields); }

}  // namespace vessa_rpc_types::types::vcs::snapshot
