#pragma once
// The record types by kind, for the converters.
#include "python.hpp"

#include <array>
#include <cstddef>

namespace vessa_sdk_py::records {

enum class Kind : std::size_t { Region, VmInfo, Commit, ExecResult, LogEntry, Secret, FsEntry };
inline constexpr std::size_t kKinds = 7;

// Set by make_types or import_types, under the interpreter lock.
std::array<PyTypeObject*, kKinds>& record_types();
std::size_t field_count(Kind kind);

}  // namespace vessa_sdk_py::records
