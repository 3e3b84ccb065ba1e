#pragma once
// The records the object methods return, built from the decoded answers
// under the interpreter lock. Both extension modules return the same types:
// _vessa_sdk makes them, _vessa_aio takes them from it.
#include "python.hpp"

#include "vessa_rpc_types/types/network.hpp"
#include "vessa_rpc_types/types/resource/exec.hpp"
#include "vessa_rpc_types/types/resource/filesystem.hpp"
#include "vessa_rpc_types/types/vcs/snapshot.hpp"
#include "vessa_rpc_types/types/vm.hpp"
#include "vessa_rpc_types/types/vm/observability.hpp"

#include <vector>

namespace vessa_sdk_py::records {

// Makes the record types and adds them to `module` (_vessa_sdk's import).
bool make_types(PyObject* module);
// Takes the record types from vessa_sdk._vessa_sdk (_vessa_aio's import).
bool import_types();

// Each returns a new reference, or nullptr with a Python error set: a text
// that is not UTF-8 fails as the `_json` method fails on it.
namespace vm = vessa_rpc_types::types::vm;
PyObject* regions(const std::vector<vessa_rpc_types::types::network::Region>& regions);
PyObject* vm_info(const vm::Vm& vm);
PyObject* vm_infos(const std::vector<vm::Vm>& vms);
PyObject* commit_of_vm(const vm::Response& response);
PyObject* commits(const std::vector<vessa_rpc_types::types::vcs::snapshot::Vm>& snapshots);
PyObject* log_entries(const std::vector<vm::observability::LogEntry>& entries);
PyObject* secrets(const std::vector<vm::observability::Secret>& secrets);
PyObject* fs_entries(const std::vector<vessa_rpc_types::types::resource::filesystem::VmFsEntry>& entries);
PyObject* fs_text(const vessa_rpc_types::types::resource::filesystem::VmFsReadResponse& response);
PyObject* fs_written(const vessa_rpc_types::types::resource::filesystem::VmFsWriteResponse& response);
// With `check`, a non-zero exit raises vessa_sdk.errors.CommandError
// carrying the result.
PyObject* exec_result(const vessa_rpc_types::types::resource::exec::OpResult& result, bool check);

}  // namespace vessa_sdk_py::records
