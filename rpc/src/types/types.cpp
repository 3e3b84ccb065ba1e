/*
 * Provides the CBOR codec for the shared small messages: a boolean reply, an empty message, and
 * the key-value requests keyed by vm_id. Most of these types pass a field table to encode_record
 * and decode_record. Empty writes a zero-length array itself and decodes against an empty table.
 */
#include "vessa_rpc_types/types.hpp"

#include "rpc_wire/cbor/record.hpp"

namespace vessa_rpc_types::types {

using rpc_wire::Result;
using rpc_wire::cbor::decode_record;
using rpc_wire::cbor::encode_record;
using rpc_wire::cbor::field;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;

namespace {
// ok must be a CBOR boolean, so 81 01 fails as WrongType. Extra elements are ignored, so 82 f4 f5
// decodes to false.
constexpr auto bool_response_fields = std::tuple{field<0, &BoolResponse::ok>("BoolResponse::ok")};
// The field order is vm_id, key, value; the set_key_value_request golden vector fixes these
// positions.
constexpr auto set_key_value_fields =
    std::tuple{field<0, &SetKeyValueRequest::vm_id>("SetKeyValueRequest::vm_id"),
               field<1, &SetKeyValueRequest::key>("SetKeyValueRequest::key"),
               field<2, &SetKeyValueRequest::value>("SetKeyValueRequest::value")};
constexpr auto list_key_values_fields =
    std::tuple{field<0, &ListKeyValuesRequest::vm_id>("ListKeyValuesRequest::vm_id")};
constexpr auto delete_key_value_fields =
    std::tuple{field<0, &DeleteKeyValueRequest::vm_id>("DeleteKeyValueRequest::vm_id"),
               field<1, &DeleteKeyValueRequest::key>("DeleteKeyValueRequest::key")};
}  // namespace

void BoolResponse::encode(Writer& w) const { encode_record(w, *this, bool_response_fields); }
Result<BoolResponse> BoolResponse::decode(Reader& r) { return decode_record<BoolResponse>(r, bool_response_fields); }

// An empty array is the single byte 80. decode passes an empty table, so it reads no elements from
// whatever array it meets.
void Empty::encode(Writer& w) const { w.array(0); }
Result<Empty> Empty::decode(Reader& r) { return decode_record<Empty>(r, std::tuple{}); }

void SetKeyValueRequest::encode(Writer& w) const { encode_record(w, *this, set_key_value_fields); }
Result<SetKeyValueRequest> SetKeyValueRequest::decode(Reader& r) {
  return decode_record<SetKeyValueRequest>(r, set_key_value_fields);
}

void ListKeyValuesRequest::encode(Writer& w) const { encode_record(w, *this, list_key_values_fields); }
Result<ListKeyValuesRequest> ListKeyValuesRequest::decode(Reader& r) {
  return decode_record<ListKeyValuesRequest>(r, list_key_values_fields);
}

void DeleteKeyValueRequest::encode(Writer& w) const { encode_record(w, *this, delete_key_value_fields); }
Result<DeleteKeyValueRequest> DeleteKeyValueRequest::decode(Reader& r) {
  return decode_record<DeleteKeyValueRequest>(r, delete_key_value_fields);
}

}  // namespace vessa_rpc_types::types
