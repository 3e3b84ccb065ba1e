/*
 * Defines the CBOR codec for VM records, for the create, get, id and list requests and their
 * responses, and the text form of the VM Status enum. Each encode and decode passes a constexpr
 * field table to the record helpers, which place each member at its array index.
 * ListRequest::encode instead writes its two elements directly. Vm's fields use indices 0 to 21
 * with one gap, and CreateRequest skips two indices.
 */
#include "vessa_rpc_types/types/vm.hpp"

#include <array>

#include "rpc_wire/cbor/record.hpp"

namespace vessa_rpc_types::types::vm {

using rpc_wire::Result;
using rpc_wire::cbor::decode_record;
using rpc_wire::cbor::decode_record_into;
using rpc_wire::cbor::encode_record;
using rpc_wire::cbor::field;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;

// Uses the same scheme as the snapshot Status: the name at position i belongs to enum value i.
// Appending a name keeps the existing numbers, but reordering shifts them, and ListRequest sends
// that same number on the wire.
std::string_view as_str(Status status) noexcept {
  static constexpr std::array<std::string_view, 13> names = {
      "pending", "starting", "running", "migrating", "snapshotting", "sleeping",      "waking",
      "stopping", "stopped", "failed", "deleted",   "creating",     "golden_capture"};
  const auto i = static_cast<std::size_t>(status);
  return i < names.size() ? names[i] : std::string_view("unknown");
}

namespace {
// Named entries are the fields whose absence is reported as MissingField under that name. ipv4,
// subdomain, the fork and attach fields, the start and stop times, failure_reason and region carry
// no name.
constexpr auto vm_fields = std::tuple{
    field<0, &Vm::id>("Vm::id"),
    field<1, &Vm::name>("Vm::name"),
    field<2, &Vm::image>("Vm::image"),
    field<3, &Vm::status>("Vm::status"),
    field<4, &Vm::ipv6>("Vm::ipv6"),
    field<5, &Vm::ipv4>(),
    field<6, &Vm::subdomain>(),
    field<7, &Vm::memory_mib>("Vm::memory_mib"),
    field<8, &Vm::cpu_cores>("Vm::cpu_cores"),
    field<9, &Vm::ephemeral>("Vm::ephemeral"),
    field<10, &Vm::snapshot_key>(),
    field<11, &Vm::fork_parent_vm_id>(),
    field<12, &Vm::fork_base_lsn_ns>(),
    field<13, &Vm::attach_token>(),
    field<14, &Vm::started_at>(),
    field<15, &Vm::stopped_at>(),
    field<16, &Vm::failure_reason>(),
    field<17, &Vm::created_at>("Vm::created_at"),
    field<18, &Vm::updated_at>("Vm::updated_at"),
    field<19, &Vm::region>(),
    // index 20 is unused
    field<21, &Vm::owner_id>("Vm::owner_id"),
};

// The six CreateRequest members, in the order the golden builders list them (image, name, ipv4,
// wait_until_ready, region, disable_golden), map to indices 0, 1 and 4 to 7.
constexpr auto create_request_fields = std::tuple{
    field<0, &CreateRequest::image>("CreateRequest::image"),
    field<1, &CreateRequest::name>(),
    // indices 2 and 3 are always null
    field<4, &CreateRequest::ipv4>(),
    field<5, &CreateRequest::wait_until_ready>("CreateRequest::wait_until_ready"),
    field<6, &CreateRequest::region>("CreateRequest::region"),
    field<7, &CreateRequest::disable_golden>("CreateRequest::disable_golden"),
};
constexpr auto get_request_fields = std::tuple{field<0, &GetRequest::id>("GetRequest::id")};
constexpr auto id_request_fields = std::tuple{field<0, &IdRequest::id>("IdRequest::id")};
// Only the status slot is decoded. The second element that encode writes is skipped, because extra
// record elements are ignored.
constexpr auto list_request_fields = std::tuple{field<0, &ListRequest::status>()};
constexpr auto response_fields = std::tuple{field<0, &Response::vm>("Response::vm")};
constexpr auto create_response_fields = std::tuple{field<0, &CreateResponse::vm>("CreateResponse::vm")};
constexpr auto get_response_fields = std::tuple{field<0, &GetResponse::vm>()};
constexpr auto list_response_fields = std::tuple{field<0, &ListResponse::vms>("ListResponse::vms")};
}  // namespace

void Vm::encode(Writer& w) const { encode_record(w, *this, vm_fields); }
Result<Vm> Vm::decode(Reader& r) { return decode_record<Vm>(r, vm_fields); }
Result<void> Vm::decode_into(Reader& r, Vm& out) { return decode_record_into(r, out, vm_fields); }

void CreateRequest::encode(Writer& w) const { encode_record(w, *this, create_request_fields); }
Result<CreateRequest> CreateRequest::decode(Reader& r) { return decode_record<CreateRequest>(r, create_request_fields); }

void GetRequest::encode(Writer& w) const { encode_record(w, *this, get_request_fields); }
Result<GetRequest> GetRequest::decode(Reader& r) { return decode_record<GetRequest>(r, get_request_fields); }

void IdRequest::encode(Writer& w) const { encode_record(w, *this, id_request_fields); }
Result<IdRequest> IdRequest::decode(Reader& r) { return decode_record<IdRequest>(r, id_request_fields); }

// The second element is a switch the SDK always sends as false.
void ListRequest::encode(Writer& w) const {
  // Always two slots: status is written as its numeric enum value, or as CBOR null when no filter
  // is set, so the array length stays 2 either way.
  w.array(2);
  if (status) w.uint(static_cast<std::uint64_t>(*status));
  else w.null();
  w.boolean(false);
}
Result<ListRequest> ListRequest::decode(Reader& r) { return decode_record<ListRequest>(r, list_request_fields); }

void Response::encode(Writer& w) const { encode_record(w, *this, response_fields); }
Result<Response> Response::decode(Reader& r) { return decode_record<Response>(r, response_fields); }

void CreateResponse::encode(Writer& w) const { encode_record(w, *this, create_response_fields); }
Result<CreateResponse> CreateResponse::decode(Reader& r) {
  return decode_record<CreateResponse>(r, create_response_fields);
}

void GetResponse::encode(Writer& w) const { encode_record(w, *this, get_response_fields); }
Result<GetResponse> GetResponse::decode(Reader& r) { return decode_record<GetResponse>(r, get_response_fields); }

void ListResponse::encode(Writer& w) const { encode_record(w, *this, list_response_fields); }
Result<ListResponse> ListResponse::decode(Reader& r) { return decode_record<ListResponse>(r, list_response_fields); }

}  // namespace vessa_rpc_types::types::vm
