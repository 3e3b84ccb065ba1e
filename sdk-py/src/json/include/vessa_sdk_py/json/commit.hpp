#pragma once
// Commit documents: a snapshot record, or a VM that has just been stopped or
// snapshotted, as the same 7 keys.
#include <expected>
#include <span>
#include <string>

#include "vessa_rpc_types/types/vcs/snapshot.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_sdk_py/json/encode.hpp"
#include "vessa_sdk_py/json/value.hpp"

namespace vessa_sdk_py::json {

Value commit_value(const vessa_rpc_types::types::vcs::snapshot::Vm& snapshot);
// An array of commit objects in the order of the list.
std::expected<std::string, JsonError> commits(
    std::span<const vessa_rpc_types::types::vcs::snapshot::Vm> snapshots);

// id and branch_id both carry the VM's id, parent_id its fork parent,
// manifest_key its snapshot key, created_at_millis its updated_at, and status
// the VM status (not a snapshot status).
std::expected<std::string, JsonError> commit_from_vm(const vessa_rpc_types::types::vm::Vm& vm);

}  // namespace vessa_sdk_py::json
