/*
 * Sets up tracing for one call when the program itself has imported opentelemetry. begin first
 * applies the call's own time limit to a view of the client. It then calls
 * vessa_sdk._tracing.start for a header carrier and a span, and runs the call on a client view
 * that sends those headers and records each RPC in a CallTrace. finish later passes those records
 * and the error class to _tracing.finish; release drops the span without finishing it. Any failure
 * inside tracing is reported as unraisable and the call goes on untraced.
 */
#include "tracing.hpp"

#include "pyref.hpp"
#include "python_objects.hpp"

#include "vessa_sdk/client.hpp"
#include "vessa_http/url.hpp"
#include "vessa_sdk/diagnostics.hpp"

#include <string>
#include <string_view>

namespace vessa_sdk_py::tracing {
namespace {

// The program's own import is the switch: this module never imports it.
bool otel_imported() {
  // The interned name is made once and kept in python_objects; if making it fails, the call counts
  // as untraced.
  PyObject*& name = python_objects().otel_name;
  if (!name && !(name = PyUnicode_InternFromString("opentelemetry"))) {
    PyErr_Clear();
    return false;
  }
  // Looks only in sys.modules, so it never imports opentelemetry itself; a lookup error is cleared
  // and counts as not imported.
  const int found = PyDict_Contains(PyImport_GetModuleDict(), name);
  if (found < 0) PyErr_Clear();
  return found > 0;
}

bool load_tracing_module() {
  PythonObjects& objects = python_objects();
  // tracing_start is stored last, so a non-null start means finish is stored too.
  if (objects.tracing_start) return true;
  PyRef module{PyImport_ImportModule("vessa_sdk._tracing")};
  if (!module) return false;
  PyRef start{PyObject_GetAttrString(module.get(), "start")};
  PyRef finish{PyObject_GetAttrString(module.get(), "finish")};
  if (!start || !finish) return false;
  objects.tracing_finish = finish.release();
  objects.tracing_start = start.release();
  return true;
}

// Tracing never fails a call: its own failures are reported as unraisable.
void report_failure() { PyErr_WriteUnraisable(python_objects().tracing_start); }

// The carrier's text entries; anything else a propagator put there is not a header.
vessa_sdk::CallTrace::Headers headers_of(PyObject* carrier) {
  vessa_sdk::CallTrace::Headers headers;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(carrier, &pos, &key, &value)) {
    if (!PyUnicode_Check(key) || !PyUnicode_Check(value)) continue;
    Py_ssize_t key_size = 0, value_size = 0;
    const char* key_text = PyUnicode_AsUTF8AndSize(key, &key_size);
    // The value is encoded only if the key encoded, so one failure check covers both.
    const char* value_text = key_text ? PyUnicode_AsUTF8AndSize(value, &value_size) : nullptr;
    if (!value_text) {
      PyErr_Clear();  // a lone surrogate: not encodable, so not sendable
      continue;
    }
    headers.emplace_back(std::string(key_text, static_cast<std::size_t>(key_size)),
                         std::string(value_text, static_cast<std::size_t>(value_size)));
  }
  return headers;
}

// Each RPC becomes (method, start ns, end ns, request id, ok). The new list's items start null and
// are all filled before it is returned; an early return frees the list.
PyObject* records_of(const vessa_sdk::CallTrace& trace) {
  const auto& records = trace.records();
  PyRef list{PyList_New(static_cast<Py_ssize_t>(records.size()))};
  if (!list) return nullptr;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const vessa_sdk::RpcRecord& r = records[i];
    PyObject* item = Py_BuildValue("(s#LLs#O)", r.method.data(), static_cast<Py_ssize_t>(r.method.size()),
                                   static_cast<long long>(r.start_unix_ns), static_cast<long long>(r.end_unix_ns),
                                   r.request_id.data(), static_cast<Py_ssize_t>(r.request_id.size()),
                                   r.ok ? Py_True : Py_False);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals `item`
  }
  return list.release();
}

}  // namespace

// The timed view is made first, so a traced view is built on it and keeps the call's time limit.
CallTracing begin(const Shared& client, const char* name, Rpcs rpcs, const CallLimit& timeout) {
  // A time limit of the call's own gives it a view first; tracing builds on it.
  Shared timed = timeout ? Shared{client.runtime, client.client->with_timeout(*timeout)} : Shared{};
  const Shared& shared = timed.client ? timed : client;
  // The untraced result still carries the timed view, so the time limit applies without tracing.
  // With no limit, `timed` is empty and client_for falls back to the caller's client.
  auto untraced = [&timed] { return CallTracing(std::move(timed), nullptr, nullptr); };
  if (!otel_imported()) return untraced();
  if (!load_tracing_module()) {
    report_failure();
    return untraced();
  }
  const vessa_sdk::HostPort hp = vessa_sdk::extract_host_port(shared.client->server());
  // server.address is the bare host: an IPv6 literal loses its brackets.
  const std::string_view host = vessa_http::unbracketed(hp.host);
  // Calls start(name, several, host, port, http version), with the version given as "3" or "1.1".
  PyRef answer{PyObject_CallFunction(python_objects().tracing_start, "sOs#is", name,
                                     rpcs == Rpcs::Several ? Py_True : Py_False, host.data(),
                                     static_cast<Py_ssize_t>(host.size()), static_cast<int>(hp.port),
                                     shared.client->http()->uses_http3() ? "3" : "1.1")};
  if (!answer) {
    report_failure();
    return untraced();
  }
  // (carrier, span-or-None), or None when there is nothing to send or record.
  if (answer.get() == Py_None) return untraced();
  PyObject* carrier = nullptr;
  PyObject* span = nullptr;
  // Requires a dict as the carrier and accepts any object as the span; a wrong shape is reported
  // and the call goes on untraced.
  if (!PyArg_ParseTuple(answer.get(), "O!O", &PyDict_Type, &carrier, &span)) {
    report_failure();
    return untraced();
  }
  auto trace = std::make_shared<vessa_sdk::CallTrace>(headers_of(carrier));
  Shared view{shared.runtime, shared.client->traced(trace)};
  // A None span still sends the propagated headers, but finish then has nothing to end.
  if (span == Py_None) return CallTracing(std::move(view), std::move(trace), nullptr);
  Py_INCREF(span);
  return CallTracing(std::move(view), std::move(trace), span);
}

void CallTracing::finish(PyObject* error) {
  // Takes the span out first, so a second finish or a later release does nothing.
  PyRef span{std::exchange(span_, nullptr)};
  if (!span) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // The pending exception is saved, because calling into Python and report_failure would otherwise
  // replace or clear it; it is restored as it was.
  PyErr_Fetch(&type, &value, &traceback);
  PyRef records{records_of(*trace_)};
  PyRef done{records ? PyObject_CallFunctionObjArgs(python_objects().tracing_finish, span.get(), records.get(),
                                                    error ? error : Py_None, nullptr)
                     : nullptr};
  if (!done) report_failure();
  PyErr_Restore(type, value, traceback);
}

// The temporary PyRef drops the span's reference at once, without calling _tracing.finish.
void CallTracing::release() { PyRef{std::exchange(span_, nullptr)}; }

}  // namespace vessa_sdk_py::tracing
