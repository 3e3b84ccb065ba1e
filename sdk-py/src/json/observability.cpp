/*
 * Builds the JSON arrays of a VM's log entries and of its secret records. Each record becomes a
 * four-key object, written one at a time by fields::array_of, and ids go through fields::id so
 * they appear as text.
 */
#include "vessa_sdk_py/json/observability.hpp"

#include "fields.hpp"

namespace vessa_sdk_py::json {
namespace {

namespace observability = vessa_rpc_types::types::vm::observability;

Value log_value(const observability::LogEntry& e) {
  Object o;
  o.reserve(4);
  o.insert_or_assign("message", Value(e.message));
  o.insert_or_assign("stream", Value(e.stream));
  o.insert_or_assign("timestamp", Value(e.timestamp));
  // vm_id is written as the Uuid's text form from fields::id, not as a nested value.
  o.insert_or_assign("vm_id", fields::id(e.vm_id));
  return Value(std::move(o));
}

// Only the id, the name and the two time stamps are copied into the document, so nothing else of
// the secret reaches the JSON text.
Value secret_value(const observability::Secret& s) {
  Object o;
  o.reserve(4);
  o.insert_or_assign("created_at", Value(s.created_at));
  o.insert_or_assign("id", fields::id(s.id));
  o.insert_or_assign("name", Value(s.name));
  o.insert_or_assign("updated_at", Value(s.updated_at));
  return Value(std::move(o));
}

}  // namespace

std::expected<std::string, JsonError> logs(std::span<const observability::LogEntry> entries) {
  return fields::array_of(entries, log_value);
}

std::expected<std::string, JsonError> secrets(std::span<const observability::Secret> secrets) {
  return fields::array_of(secrets, secret_value);
}

}  // namespace vessa_sdk_py::json
