// Entry point of the extension module _vessa_sdk.
#include "bridge.hpp"
#include "error.hpp"
#include "log_sink.hpp"
#include "module_setup.hpp"
#include "outcome.hpp"
#include "pyref.hpp"
#include "records.hpp"
#include "python.hpp"

namespace vessa_sdk_py {
namespace {

constexpr const char* kVersion = "0.1.0";

// m_size 0 rather than -1: the interpreter then calls our init again on every
// fresh import instead of copying a cached module dict, so the interpreter
// check always runs.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vessa_sdk", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool complete(PyObject* module) {
  if (PyModule_AddStringConstant(module, "__version__", kVersion) < 0) return false;
  PyRef all{Py_BuildValue("[ssssssssssss]", "Client", "Branch", "FsHandle", "SecretsHandle", "__version__", "Region",
                          "VmInfo", "Commit", "ExecResult", "LogEntry", "Secret", "FsEntry")};
  if (!all || PyModule_AddObject(module, "__all__", all.get()) < 0) return false;
  all.release();
  PyRef kinds{error::kinds()};
  if (!kinds || PyModule_AddObject(module, "_error_kinds", kinds.get()) < 0) return false;
  kinds.release();
  if (!records::make_types(module)) return false;
  if (!log_sink::install()) return false;
  set_runner(run_blocking);
  return true;
}

}  // namespace
}  // namespace vessa_sdk_py

extern "C" PyMODINIT_FUNC PyInit__vessa_sdk() {
  return vessa_sdk_py::init_module(&vessa_sdk_py::module_def, "vessa_sdk", vessa_sdk_py::complete);
}
