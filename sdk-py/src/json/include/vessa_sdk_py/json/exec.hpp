#pragma once
// The document of a command run inside a VM.
#include <expected>
#include <string>

#include "vessa_rpc_types/types/resource/exec.hpp"
#include "vessa_sdk_py/json/encode.hpp"

namespace vessa_sdk_py::json {

// {"exit_code":…,"stderr":…,"stdout":…}
std::expected<std::string, JsonError> exec(
    const vessa_rpc_types::types::resource::exec::OpResult& result);

}  // namespace vessa_sdk_py::json
