/*
 * Renders commits as seven-key JSON objects, either from snapshot records (commit_value, mapped
 * over a span by commits) or from a branch record itself (commit_from_vm), so both give the same
 * key set.
 */
#include "vessa_sdk_py/json/commit.hpp"

#include "fields.hpp"

namespace vessa_sdk_py::json {

namespace vm = vessa_rpc_types::types::vm;
namespace snapshot = vessa_rpc_types::types::vcs::snapshot;

Value commit_value(const snapshot::Vm& s) {
  Object o;
  o.reserve(7);
  o.insert_or_assign("branch_id", fields::id(s.vm_id));
  o.insert_or_assign("created_at_millis", Value(s.created_at_millis));
  o.insert_or_assign("id", fields::id(s.id));
  o.insert_or_assign("manifest_key", fields::or_null(s.manifest_key));
  o.insert_or_assign("memory_mib", Value(s.memory_mib));
  o.insert_or_assign("parent_id", fields::optional_id(s.parent_id));
  o.insert_or_assign("status", Value(snapshot::as_str(s.status)));
  return Value(std::move(o));
}

std::expected<std::string, JsonError> commits(std::span<const snapshot::Vm> snapshots) {
  return fields::array_of(snapshots, commit_value);
}

// Fills the commit keys from the branch: branch_id and id are both v.id, created_at_millis takes
// updated_at, manifest_key takes snapshot_key and parent_id takes the fork parent.
std::expected<std::string, JsonError> commit_from_vm(const vm::Vm& v) {
  Object o;
  o.reserve(7);
  o.insert_or_assign("branch_id", fields::id(v.id));
  o.insert_or_assign("created_at_millis", Value(v.updated_at));
  o.insert_or_assign("id", fields::id(v.id));
  o.insert_or_assign("manifest_key", fields::or_null(v.snapshot_key));
  o.insert_or_assign("memory_mib", Value(v.memory_mib));
  o.insert_or_assign("parent_id", fields::optional_id(v.fork_parent_vm_id));
  // This is the branch's vm status string, not a snapshot status.
  o.insert_or_assign("status", Value(vm::as_str(v.status)));
  return encode(Value(std::move(o)));
}

}  // namespace vessa_sdk_py::json
