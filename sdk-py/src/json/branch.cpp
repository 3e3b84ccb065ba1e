/*
 * Turns branch records (vm::Vm) and their regions into JSON objects, one key per field, with
 * optional fields written as null through the fields helpers. branch_value builds the object that
 * branch encodes to text and that branches applies to each element through fields::array_of.
 * region builds the nested object inside a branch and is also mapped over a span on its own by
 * regions.
 */
#include "vessa_sdk_py/json/branch.hpp"

#include "fields.hpp"

namespace vessa_sdk_py::json {

namespace vm = vessa_rpc_types::types::vm;
namespace network = vessa_rpc_types::types::network;

Value branch_value(const vm::Vm& v) {
  Object o;
  // One slot per key below, 21 in all; a new field needs this count raised and its key placed
  // alphabetically among the others.
  o.reserve(21);
  // Added in key order, so every insertion appends.
  o.insert_or_assign("attach_token", fields::or_null(v.attach_token));
  o.insert_or_assign("cpu_cores", Value(v.cpu_cores));
  o.insert_or_assign("created_at", Value(v.created_at));
  o.insert_or_assign("ephemeral", Value(v.ephemeral));
  o.insert_or_assign("failure_reason", fields::or_null(v.failure_reason));
  o.insert_or_assign("fork_base_lsn_ns", fields::or_null(v.fork_base_lsn_ns));
  o.insert_or_assign("fork_parent_vm_id", fields::optional_id(v.fork_parent_vm_id));
  o.insert_or_assign("id", fields::id(v.id));
  o.insert_or_assign("image", Value(v.image));
  o.insert_or_assign("ipv4", fields::or_null(v.ipv4));
  o.insert_or_assign("ipv6", Value(v.ipv6));
  o.insert_or_assign("memory_mib", Value(v.memory_mib));
  o.insert_or_assign("name", Value(v.name));
  o.insert_or_assign("owner_id", fields::id(v.owner_id));
  // An absent region gives the default Value instead of a nested region object.
  o.insert_or_assign("region", v.region ? region(*v.region) : Value());
  o.insert_or_assign("snapshot_key", fields::or_null(v.snapshot_key));
  o.insert_or_assign("started_at", fields::or_null(v.started_at));
  // The status enum goes out as its string form from vm::as_str, not as a number.
  o.insert_or_assign("status", Value(vm::as_str(v.status)));
  o.insert_or_assign("stopped_at", fields::or_null(v.stopped_at));
  o.insert_or_assign("subdomain", fields::or_null(v.subdomain));
  o.insert_or_assign("updated_at", Value(v.updated_at));
  return Value(std::move(o));
}

std::expected<std::string, JsonError> branch(const vm::Vm& v) { return encode(branch_value(v)); }

std::expected<std::string, JsonError> branches(std::span<const vm::Vm> vms) {
  return fields::array_of(vms, branch_value);
}

Value region(const network::Region& r) {
  Object o;
  // Four keys, inserted in alphabetical order like branch_value's.
  o.reserve(4);
  o.insert_or_assign("display_name", Value(r.display_name));
  o.insert_or_assign("id", fields::id(r.id));
  o.insert_or_assign("slug", Value(r.slug));
  o.insert_or_assign("status", Value(r.status));
  return Value(std::move(o));
}

std::expected<std::string, JsonError> regions(std::span<const network::Region> rs) {
  return fields::array_of(rs, region);
}

}  // namespace vessa_sdk_py::json
