/*
 * Maps native failures to Python exceptions. An SDK error is flattened by details_of into a dict
 * holding status, request id, causes and per-kind fields such as timed_out, vm_id, variant,
 * retry_after_ms and debug hops. That dict goes, with the kind name and message, to
 * `vessa_sdk.errors._from_native`, whose factory is cached in python_objects after the first
 * import. Any failure on that path falls back to a RuntimeError with the same text. Broken
 * invariants are reported through a BaseException subclass, and a nested report aborts the
 * process.
 */
#include "error.hpp"

#include "pyref.hpp"
#include "python_objects.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace vessa_sdk_py::error {
namespace {
// True only while internal() is setting its error. A second report during that window aborts the
// process.
std::atomic<bool> g_reporting{false};

namespace rpc_error = vessa_rpc_types::error;

// In the order of the error document's variants.
constexpr std::array<const char*, 11> kDocumentVariants = {
    "Unauthorized", "NotFound", "PaymentRequired", "InvalidRequest", "Internal",          "UnsupportedOp",
    "RateLimited",  "Conflict", "Forbidden",       "CapacityExhausted", "InternalDetailed",
};
// Ties the name table's length to the variant's alternative count, so adding a variant without a
// name fails to compile. Their order is kept by hand.
static_assert(kDocumentVariants.size() == std::variant_size_v<rpc_error::Error::Variant>);

PyObject* text(std::string_view value) {
  // "replace" substitutes invalid UTF-8 bytes instead of failing, so native text with bad bytes
  // still becomes a str.
  return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}

// If the str cannot be built, the error from that failure stays set. The result is nullptr either
// way.
PyObject* set(PyObject* type, std::string_view message) {
  PyObject* str = text(message);
  if (str) {
    PyErr_SetObject(type, str);
    Py_DECREF(str);
  }
  return nullptr;
}

// Stores `value` (a new reference, or nullptr after a failure) under `key`.
bool put(PyObject* dict, const char* key, PyObject* value) {
  // A null value means the conversion already failed with its error set. The value's reference is
  // released whether or not insertion succeeds, so callers hand over new references and never
  // release them themselves.
  if (!value) return false;
  const int rc = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return rc == 0;
}

// A list of `convert(item)` (each a new reference or nullptr) for every item.
template <class Range, class Convert>
PyObject* list_of(const Range& items, Convert convert) {
  // PyRef drops the partial list on any early return.
  PyRef list{PyList_New(0)};
  if (!list) return nullptr;
  for (const auto& item : items) {
    PyRef value{convert(item)};
    if (!value || PyList_Append(list.get(), value.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* cause_dict(const rpc_error::Cause& cause) {
  PyRef d{PyDict_New()};
  if (!d || !put(d.get(), "kind", text(cause.kind)) || !put(d.get(), "message", text(cause.message))) return nullptr;
  return d.release();
}

PyObject* hop_dict(const rpc_error::Hop& hop) {
  // The causes are converted first, so a failure there stops before the dict is made.
  PyRef causes{list_of(hop.causes, cause_dict)};
  if (!causes) return nullptr;
  PyRef d{PyDict_New()};
  if (!d || !put(d.get(), "service", text(hop.service)) || !put(d.get(), "operation", text(hop.operation)) ||
      !put(d.get(), "kind", text(hop.kind)) || !put(d.get(), "message", text(hop.message)) ||
      !put(d.get(), "causes", causes.release())) {
    return nullptr;
  }
  return d.release();
}

PyObject* debug_dict(const rpc_error::DebugInfo& debug) {
  PyRef d{PyDict_New()};
  if (!d || !put(d.get(), "hops", list_of(debug.hops, hop_dict))) return nullptr;
  return d.release();
}

// The HTTP status wins, then an RpcStatus, then an EndpointStatus. With none of them, details_of
// adds no "status" key at all rather than None.
std::optional<std::uint16_t> status_of(const vessa_sdk::SdkError& error) {
  using namespace vessa_sdk::sdk_error;
  if (error.http_status()) return error.http_status();
  if (const auto* e = error.get_if<RpcStatus>()) return e->status;
  if (const auto* e = error.get_if<EndpointStatus>()) return e->status;
  return std::nullopt;
}

// Everything the Python side needs to pick the class and fill its
// attributes; nullptr with a Python error set on failure.
PyObject* details_of(const vessa_sdk::SdkError& error) {
  PyRef d{PyDict_New()};
  if (!d) return nullptr;
  const auto status = status_of(error);
  if (status && !put(d.get(), "status", PyLong_FromLong(*status))) return nullptr;
  if (error.request_id() && !put(d.get(), "request_id", text(*error.request_id()))) return nullptr;

  // "causes" is always present, as an empty list when there are none.
  if (!put(d.get(), "causes", list_of(error.causes(), [](const std::string& c) { return text(c); }))) {
    return nullptr;
  }

  if (const auto* connection = error.get_if<vessa_sdk::sdk_error::Connection>()) {
    if (!put(d.get(), "timed_out", PyBool_FromLong(connection->timed_out))) return nullptr;
  }
  // A VM that did not start is named, so that the program can delete it.
  if (const auto* failed = error.get_if<vessa_sdk::sdk_error::VmStartFailed>()) {
    // The id is stored as UUID text. "reason" is added only when non-empty, so Python sees a
    // missing key rather than "".
    if (!put(d.get(), "vm_id", text(vessa_base::to_string(failed->id)))) return nullptr;
    if (!failed->reason.empty() && !put(d.get(), "reason", text(failed->reason))) return nullptr;
  } else if (const auto* late = error.get_if<vessa_sdk::sdk_error::VmNotReady>()) {
    if (!put(d.get(), "vm_id", text(vessa_base::to_string(late->id)))) return nullptr;
  }
  if (const auto* rpc = error.get_if<vessa_sdk::sdk_error::Rpc>()) {
    const auto& value = rpc->error.value;
    // value.index() selects the name from kDocumentVariants, whose order matches the variant
    // alternatives.
    if (!put(d.get(), "variant", PyUnicode_FromString(kDocumentVariants[value.index()]))) return nullptr;
    if (const auto* limited = std::get_if<rpc_error::RateLimited>(&value)) {
      if (!put(d.get(), "retry_after_ms", PyLong_FromUnsignedLongLong(limited->retry_after_ms))) return nullptr;
    } else if (const auto* detailed = std::get_if<rpc_error::InternalDetailed>(&value)) {
      if (!put(d.get(), "debug", debug_dict(detailed->debug))) return nullptr;
    }
  }
  return d.release();
}

// Builds the exception through `vessa_sdk.errors`, imported on first use so
// that the module itself publishes no further names. Should the package's
// factory fail, the caller still gets a RuntimeError with the same text.
PyObject* raise(std::string_view message, PyObject* kind, PyObject* details) {
  // raise() takes ownership of both arguments, even when null, so every return path releases them.
  PyRef owned_kind{kind};
  PyRef owned_details{details};
  // A null argument means building it already failed, so the factory is skipped for the fallback.
  if (kind && details) {
    PyObject*& factory = python_objects().from_native;
    // A failed import or lookup leaves the cache null, so the next raise tries again.
    if (!factory) {
      PyRef errors{PyImport_ImportModule("vessa_sdk.errors")};
      if (errors) factory = PyObject_GetAttrString(errors.get(), "_from_native");
    }
    PyRef msg{text(message)};
    if (factory && msg) {
      PyRef exc{PyObject_CallFunctionObjArgs(factory, msg.get(), kind, details, nullptr)};
      if (exc) {
        // The built instance is raised with its own type, so the subclass chosen by the factory is
        // what Python sees.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
        return nullptr;
      }
    }
  }
  // Clears whatever error the import, lookup, conversion or call left behind before setting the
  // fallback.
  PyErr_Clear();
  return set(PyExc_RuntimeError, message);
}

}  // namespace

bool init_internal_error_type(const char* qualified_name) {
  PyObject*& type = python_objects().internal_error;
  // The type is created only once; later calls keep the cached type.
  if (!type) type = PyErr_NewException(qualified_name, PyExc_BaseException, nullptr);
  return type != nullptr;
}

PyObject* internal_error_type() { return python_objects().internal_error; }

PyObject* internal(std::string_view message) {
  // A failure while the previous one is still being reported means the
  // module's state can no longer be trusted.
  if (g_reporting.exchange(true)) {
    std::fprintf(stderr, "_vessa_sdk: internal failure while reporting another: %.*s\n",
                 static_cast<int>(message.size()), message.data());
    std::abort();
  }
  PyObject* type = python_objects().internal_error;
  set(type ? type : PyExc_SystemError, message);
  g_reporting.store(false);
  return nullptr;
}

PyObject* sdk(const vessa_sdk::SdkError& error) {
  // If details_of fails, raise() receives nullptr, clears that error and raises RuntimeError with
  // the SDK message.
  return raise(error.message(), text(vessa_sdk::info(error.kind()).name), details_of(error));
}

PyObject* kinds() {
  PyRef all{PyTuple_New(static_cast<Py_ssize_t>(vessa_sdk::kErrorKinds.size()))};
  if (!all) return nullptr;
  for (std::size_t i = 0; i < vessa_sdk::kErrorKinds.size(); ++i) {
    const vessa_sdk::ErrorKindInfo& kind = vessa_sdk::kErrorKinds[i];
    // s# takes explicit lengths, so the string_view fields need not be NUL-terminated.
    PyObject* entry = Py_BuildValue("(s#s#s#)", kind.name.data(), static_cast<Py_ssize_t>(kind.name.size()),
                                    kind.text.data(), static_cast<Py_ssize_t>(kind.text.size()),
                                    kind.python_class.data(), static_cast<Py_ssize_t>(kind.python_class.size()));
    if (!entry) return nullptr;
    PyTuple_SetItem(all.get(), static_cast<Py_ssize_t>(i), entry);  // steals `entry`
  }
  return all.release();
}

PyObject* json(std::string_view renderer_error) {
  PyObject* details = PyDict_New();
  // When "category" cannot be stored, the dict is dropped, so raise() takes its fallback.
  if (details && !put(details, "category", PyUnicode_FromString("protocol"))) Py_CLEAR(details);
  // The extra reference balances the one raise() releases when it takes ownership of Py_None as
  // the kind.
  Py_INCREF(Py_None);
  return raise("failed to encode Python SDK payload: " + std::string(renderer_error), Py_None, details);
}

PyObject* runtime(std::string_view system_error) {
  Py_INCREF(Py_None);
  // No category is added here. If PyDict_New fails, raise() falls back to RuntimeError.
  return raise("failed to start Python SDK runtime: " + std::string(system_error), Py_None, PyDict_New());
}

PyObject* closed() {
  PyObject* details = PyDict_New();
  if (details && !put(details, "category", PyUnicode_FromString("closed"))) Py_CLEAR(details);
  Py_INCREF(Py_None);
  return raise("client is closed", Py_None, details);
}

PyObject* invalid_uuid(std::string_view id, std::string_view reason) {
  // A plain ValueError that does not go through the factory, carrying the id and the parser's
  // reason.
  return set(PyExc_ValueError, "invalid UUID '" + std::string(id) + "': " + std::string(reason));
}

}  // namespace vessa_sdk_py::error
