#pragma once
// Branch documents (a VM record) and region documents.
#include <expected>
#include <span>
#include <string>

#include "vessa_rpc_types/types/network.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_sdk_py/json/encode.hpp"
#include "vessa_sdk_py/json/value.hpp"

namespace vessa_sdk_py::json {

// The 21-key branch object; absent optional fields are null.
Value branch_value(const vessa_rpc_types::types::vm::Vm& vm);
std::expected<std::string, JsonError> branch(const vessa_rpc_types::types::vm::Vm& vm);
// An array of branch objects in the order of the list.
std::expected<std::string, JsonError> branches(std::span<const vessa_rpc_types::types::vm::Vm> vms);

// The 4-key region object: display_name, id, slug, status.
Value region(const vessa_rpc_types::types::network::Region& region);
std::expected<std::string, JsonError> regions(
    std::span<const vessa_rpc_types::types::network::Region> regions);

}  // namespace vessa_sdk_py::json
