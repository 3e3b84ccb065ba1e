#pragma once
// Documents of a VM's log lines and of its secrets.
#include <expected>
#include <span>
#include <string>

#include "vessa_rpc_types/types/vm/observability.hpp"
#include "vessa_sdk_py/json/encode.hpp"

namespace vessa_sdk_py::json {

// An array of {"message","stream","timestamp","vm_id"} objects.
std::expected<std::string, JsonError> logs(
    std::span<const vessa_rpc_types::types::vm::observability::LogEntry> entries);

// An array of {"created_at","id","name","updated_at"} objects; how a secret
// is injected is not shown, and no record carries its value.
std::expected<std::string, JsonError> secrets(
    std::span<const vessa_rpc_types::types::vm::observability::Secret> secrets);

}  // namespace vessa_sdk_py::json
