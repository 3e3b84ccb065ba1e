// Entry point of the extension module _vessa_aio: the classes of _vessa_sdk
// whose calls return awaitable Calls instead of blocking.
#include "call.hpp"
#include "loop_queue.hpp"
#include "python_gate.hpp"

#include "interpreter_exit.hpp"
#include "log_sink.hpp"
#include "module_setup.hpp"
#include "outcome.hpp"
#include "python.hpp"
#include "records.hpp"

namespace vessa_sdk_py::aio {
namespace {

// m_size 0 for the same reason as _vessa_sdk: init runs on every fresh
// import, so the interpreter check always runs.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vessa_aio", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool complete(PyObject* module) {
  if (!init_call_type() || !add_type(module, "Call", call_type())) return false;
  // Completions stop entering Python before the interpreter starts to tear down.
  if (!init_loop_queue_type() || !interpreter_exit::watch(python_gate::close)) return false;
  if (!records::import_types()) return false;  // the same record types as the blocking calls
  if (!log_sink::install()) return false;
  set_runner(run_async);
  return true;
}

}  // namespace
}  // namespace vessa_sdk_py::aio

extern "C" PyMODINIT_FUNC PyInit__vessa_aio() {
  return vessa_sdk_py::init_module(&vessa_sdk_py::aio::module_def, "vessa_sdk._vessa_aio",
                                    vessa_sdk_py::aio::complete);
}
