/*
 * Codes the VM log and secret messages as CBOR arrays through per-type field tables. A LogsRequest
 * goes out with a limit and optional since and stream. LogsResponse and ListSecretsResponse come
 * back as lists of LogEntry and Secret records, and both of those record types also have
 * decode_into for filling an existing object.
 */
#include "vessa_rpc_types/types/vm/observability.hpp"

#include "rpc_wire/cbor/record.hpp"

namespace vessa_rpc_types::types::vm::observability {

using rpc_wire::Result;
using rpc_wire::cbor::decode_record;
using rpc_wire::cbor::decode_record_into;
using rpc_wire::cbor::encode_record;
using rpc_wire::cbor::field;
using rpc_wire::cbor::Reader;
using rpc_wire::cbor::Writer;

namespace {
// since and stream have no name. Golden vectors cover each alone, both together and neither, and
// since may be negative (-5).
constexpr auto logs_request_fields = std::tuple{
    field<0, &LogsRequest::vm_id>("LogsRequest::vm_id"),
    field<1, &LogsRequest::limit>("LogsRequest::limit"),
    field<2, &LogsRequest::since>(),
    field<3, &LogsRequest::stream>(),
};
// timestamp is signed: CBOR 24 decodes to -5. vm_id must be a 16-byte string, or decoding fails
// with "UUID must be 16 bytes" and no byte offset.
constexpr auto log_entry_fields = std::tuple{
    field<0, &LogEntry::timestamp>("LogEntry::timestamp"),
    field<1, &LogEntry::vm_id>("LogEntry::vm_id"),
    field<2, &LogEntry::stream>("LogEntry::stream"),
    field<3, &LogEntry::message>("LogEntry::message"),
};
constexpr auto logs_response_fields = std::tuple{field<0, &LogsResponse::entries>("LogsResponse::entries")};
// inject_as is an enum that the tests decode from 0 and 1. The value 2 fails as UnknownVariant at
// the offset of that element.
constexpr auto secret_fields = std::tuple{
    field<0, &Secret::id>("Secret::id"),
    field<1, &Secret::name>("Secret::name"),
    field<2, &Secret::inject_as>("Secret::inject_as"),
    field<3, &Secret::created_at>("Secret::created_at"),
    field<4, &Secret::updated_at>("Secret::updated_at"),
};
constexpr auto list_secrets_fields =
    std::tuple{field<0, &ListSecretsResponse::secrets>("ListSecretsResponse::secrets")};
}  // namespace

void LogsRequest::encode(Writer& w) const { encode_record(w, *this, logs_request_fields); }
Result<LogsRequest> LogsRequest::decode(Reader& r) { return decode_record<LogsRequest>(r, logs_request_fields); }

void LogEntry::encode(Writer& w) const { encode_record(w, *this, log_entry_fields); }
Result<LogEntry> LogEntry::decode(Reader& r) { return decode_record<LogEntry>(r, log_entry_fields); }
Result<void> LogEntry::decode_into(Reader& r, LogEntry& out) { return decode_record_into(r, out, log_entry_fields); }

void LogsResponse::encode(Writer& w) const { encode_record(w, *this, logs_response_fields); }
Result<LogsResponse> LogsResponse::decode(Reader& r) { return decode_record<LogsResponse>(r, logs_response_fields); }

void Secret::encode(Writer& w) const { encode_record(w, *this, secret_fields); }
Result<Secret> Secret::decode(Reader& r) { return decode_record<Secret>(r, secret_fields); }
Result<void> Secret::decode_into(Reader& r, Secret& out) { return decode_record_into(r, out, secret_fields); }

void ListSecretsResponse::encode(Writer& w) const { encode_record(w, *this, list_secrets_fields); }
Result<ListSecretsResponse> ListSecretsResponse::decode(Reader& r) {
  return decode_record<ListSecretsResponse>(r, list_secrets_fields);
}

}  // namespace vessa_rpc_types::types::vm::observability
