/*
 * Serializes the VM filesystem requests (list, read, write) and their responses as CBOR arrays,
 * with one constexpr field table per type. Each encode and decode forwards to the record helpers
 * with its table, so the index in a table entry fixes that member's position on the wire; the
 * golden vectors pin the request layouts byte for byte. VmFsEntry also has decode_into, which
 * fills an existing object instead of returning a new one; it is the element type of
 * VmFsListResponse::entries.
 */
#include "vessa_rpc_types/types/resource/filesystem.hpp"

#include "rpc_wire/cbor/record.hpp"

namespace vessa_rpc_types::types::resource::filesystem {

using rpc_wire::Result;
using rpc_wire::cbor::decode_record;
using rpc_wire::cbor::decode_record_into;
using rpc_wire::cbor::encode_record;
using rpc_wire::cbor::field;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;

namespace {
// Each request carries vm_id first; the list and read requests share the same two-field layout.
constexpr auto list_request_fields = std::tuple{
    field<0, &VmFsListRequest::vm_id>("VmFsListRequest::vm_id"),
    field<1, &VmFsListRequest::path>("VmFsListRequest::path"),
};
constexpr auto read_request_fields = std::tuple{
    field<0, &VmFsReadRequest::vm_id>("VmFsReadRequest::vm_id"),
    field<1, &VmFsReadRequest::path>("VmFsReadRequest::path"),
};
// mode is the only entry with no name; golden vectors cover it absent and set to 0644.
constexpr auto write_request_fields = std::tuple{
    field<0, &VmFsWriteRequest::vm_id>("VmFsWriteRequest::vm_id"),
    field<1, &VmFsWriteRequest::path>("VmFsWriteRequest::path"),
    field<2, &VmFsWriteRequest::text>("VmFsWriteRequest::text"),
    field<3, &VmFsWriteRequest::mode>(),
};
// Widths as the tests exercise them: size takes the full u64 range; mode is u32, so 2^32 fails
// with Overflow; mtime_ns is signed, so 3b 00..00 gives -1; is_dir must be a CBOR boolean, and 1
// is rejected as WrongType.
constexpr auto entry_fields = std::tuple{
    field<0, &VmFsEntry::name>("VmFsEntry::name"),         field<1, &VmFsEntry::size>("VmFsEntry::size"),
    field<2, &VmFsEntry::mode>("VmFsEntry::mode"),         field<3, &VmFsEntry::mtime_ns>("VmFsEntry::mtime_ns"),
    field<4, &VmFsEntry::is_dir>("VmFsEntry::is_dir"),
};
constexpr auto list_response_fields =
    std::tuple{field<0, &VmFsListResponse::entries>("VmFsListResponse::entries")};
// text must be valid UTF-8. An invalid byte sequence fails with InvalidUtf8 at the offset of the
// string.
constexpr auto read_response_fields = std::tuple{
    field<0, &VmFsReadResponse::path>("VmFsReadResponse::path"),
    field<1, &VmFsReadResponse::text>("VmFsReadResponse::text"),
};
// bytes_written is unsigned: 2^32 decodes, and a CBOR negative is rejected as WrongType.
constexpr auto write_response_fields =
    std::tuple{field<0, &VmFsWriteResponse::bytes_written>("VmFsWriteResponse::bytes_written")};
}  // namespace

void VmFsListRequest::encode(Writer& w) const { encode_record(w, *this, list_request_fields); }
Result<VmFsListRequest> VmFsListRequest::decode(Reader& r) {
  return decode_record<VmFsListRequest>(r, list_request_fields);
}

void VmFsReadRequest::encode(Writer& w) const { encode_record(w, *this, read_request_fields); }
Result<VmFsReadRequest> VmFsReadRequest::decode(Reader& r) {
  return decode_record<VmFsReadRequest>(r, read_request_fields);
}

void VmFsWriteRequest::encode(Writer& w) const { encode_record(w, *this, write_request_fields); }
Result<VmFsWriteRequest> VmFsWriteRequest::decode(Reader& r) {
  return decode_record<VmFsWriteRequest>(r, write_request_fields);
}

void VmFsEntry::encode(Writer& w) const { encode_record(w, *this, entry_fields); }
Result<VmFsEntry> VmFsEntry::decode(Reader& r) { return decode_record<VmFsEntry>(r, entry_fields); }
Result<void> VmFsEntry::decode_into(Reader& r, VmFsEntry& out) { return decode_record_into(r, out, entry_fields); }

void VmFsListResponse::encode(Writer& w) const { encode_record(w, *this, list_response_fields); }
Result<VmFsListResponse> VmFsListResponse::decode(Reader& r) {
  return decode_record<VmFsListResponse>(r, list_response_fields);
}

void VmFsReadResponse::encode(Writer& w) const { encode_record(w, *this, read_response_fields); }
Result<VmFsReadResponse> VmFsReadResponse::decode(Reader& r) {
  return decode_record<VmFsReadResponse>(r, read_response_fields);
}

void VmFsWriteResponse::encode(Writer& w) const { encode_record(w, *this, write_response_fields); }
Result<VmFsWriteResponse> VmFsWriteResponse::decode(Reader& r) {
  return decode_record<VmFsWriteResponse>(r, write_response_fields);
}

}  // namespace vessa_rpc_types::types::resource::filesystem
