#pragma once
// The Python objects the binding keeps for the whole process, in one place.
// Each extension module links its own copy of the binding and so has its
// own; a module belongs to one interpreter and is never unloaded, so none of
// these is ever released. Every member is read and written with the
// interpreter lock held; each is set once, when its comment says, except
// `last_queue`, which follows the running loop.
#include "python.hpp"

#include "vessa_rpc_types/types/vcs/snapshot.hpp"
#include "vessa_rpc_types/types/vm.hpp"

#include <array>

namespace vessa_sdk_py {

struct Types {
  // Where the classes say they live (`__module__`): set by the module's
  // import before it makes them, e.g. "vessa_sdk".
  const char* module = nullptr;
  PyTypeObject* client = nullptr;
  PyTypeObject* branch = nullptr;
  PyTypeObject* fs_handle = nullptr;
  PyTypeObject* secrets_handle = nullptr;
};

struct PythonObjects {
  // Made by the module's import.
  PyObject* module = nullptr;  // returned again by a repeated import
  Types types;
  PyObject* internal_error = nullptr;  // <module>.InternalError

  // Of vessa_sdk.errors, looked up by the first failure that needs them.
  PyObject* from_native = nullptr;  // _from_native: the exception of a failure
  PyObject* add_notes = nullptr;    // _add_notes

  // Of vessa_sdk._log_bridge, looked up when logging is first installed.
  PyObject* log_deliver = nullptr;
  PyObject* log_thresholds = nullptr;

  // Members of vessa_sdk._status's enums by wire code, each looked up by
  // the first record that needs it.
  std::array<PyObject*, cbor_enum_size(vessa_rpc_types::types::vm::Status{})> vm_statuses{};
  std::array<PyObject*, cbor_enum_size(vessa_rpc_types::types::vcs::snapshot::Status{})> snapshot_statuses{};

  // Interned module names, made by the first look-up in sys.modules.
  PyObject* str_logging = nullptr;
  PyObject* str_threading = nullptr;

  // For tracing: the name at the first call, the functions of
  // vessa_sdk._tracing once a call finds OpenTelemetry imported.
  PyObject* otel_name = nullptr;  // "opentelemetry", interned
  PyObject* tracing_start = nullptr;
  PyObject* tracing_finish = nullptr;

  // _vessa_aio's, made by its import.
  PyTypeObject* call_type = nullptr;
  PyTypeObject* queue_type = nullptr;
  PyObject* drain = nullptr;             // drain(queue), called by the loop
  PyObject* queues = nullptr;            // WeakKeyDictionary: loop -> queue
  PyObject* get_running_loop = nullptr;  // asyncio.get_running_loop
  PyObject* cancelled_error = nullptr;   // asyncio.CancelledError
  PyObject* last_queue = nullptr;        // the queue of the loop seen last (a strong reference)
  PyObject* str_await = nullptr;         // interned method names
  PyObject* str_done = nullptr;
  PyObject* str_set_result = nullptr;
  PyObject* str_set_exception = nullptr;
  PyObject* str_call_soon_threadsafe = nullptr;
};

PythonObjects& python_objects();

inline Types& types() { return python_objects().types; }

}  // namespace vessa_sdk_py
