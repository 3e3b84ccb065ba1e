/*
 * Encodes and decodes the exec request and its result as positional CBOR arrays, with each method
 * passing its field table to the shared record helpers.
 */
#include "vessa_rpc_types/types/resource/exec.hpp"

#include "rpc_wire/cbor/record.hpp"

namespace vessa_rpc_types::types::resource::exec {

using rpc_wire::Result;
using rpc_wire::cbor::decode_record;
using rpc_wire::cbor::encode_record;
using rpc_wire::cbor::field;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;

namespace {
// working_dir is the one entry with no name; golden vectors cover it both empty and set to "/tmp".
constexpr auto vm_request_fields = std::tuple{
    field<0, &VmRequest::vm_id>("VmRequest::vm_id"),
    field<1, &VmRequest::command>("VmRequest::command"),
    field<2, &VmRequest::working_dir>(),
};
// exit_code is read as i32. An input of 2^31 fails with Overflow, while the CBOR negative 3a
// 7fffffff (-1 - 0x7fffffff) decodes to the i32 minimum.
constexpr auto op_result_fields = std::tuple{
    field<0, &OpResult::exit_code>("OpResult::exit_code"),
    field<1, &OpResult::stdout>("OpResult::stdout"),
    field<2, &OpResult::stderr>("OpResult::stderr"),
};
}  // namespace

void VmRequest::encode(Writer& w) const { encode_record(w, *this, vm_request_fields); }
Result<VmRequest> VmRequest::decode(Reader& r) { return decode_record<VmRequest>(r, vm_request_fields); }

void OpResult::encode(Writer& w) const { encode_record(w, *this, op_result_fields); }
Result<OpResult> OpResult::decode(Reader& r) { return decode_record<OpResult>(r, op_result_fields); }

}  // namespace vessa_rpc_types::types::resource::exec
