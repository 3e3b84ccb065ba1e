#pragma once
// Documents of reading, writing and listing files inside a VM.
#include <expected>
#include <span>
#include <string>

#include "vessa_rpc_types/types/resource/filesystem.hpp"
#include "vessa_sdk_py/json/encode.hpp"

namespace vessa_sdk_py::json {

// {"path":…,"text":…}
std::expected<std::string, JsonError> fs_read(
    const vessa_rpc_types::types::resource::filesystem::VmFsReadResponse& response);

// {"bytes_written":…}
std::expected<std::string, JsonError> fs_write(
    const vessa_rpc_types::types::resource::filesystem::VmFsWriteResponse& response);

// An array of {"is_dir","mode","mtime_ns","name","size"} objects; the mode
// is the plain decimal integer of the mode bits.
std::expected<std::string, JsonError> fs_entries(
    std::span<const vessa_rpc_types::types::resource::filesystem::VmFsEntry> entries);

}  // namespace vessa_sdk_py::json
