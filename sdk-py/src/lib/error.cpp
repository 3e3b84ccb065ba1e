#include "error.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vessa_sdk_py::error {
namespace {
PyObject* g_internal_error = nullptr;
std::atomic<bool> g_reporting{false};

PyObject* set(PyObject* type, std::string_view text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (str) {
    PyErr_SetObject(type, str);
    Py_DECREF(str);
  }
  return nullptr;
}
}  // namespace

bool init_internal_error_type() {
  if (g_internal_error) return true;
  g_internal_error = PyErr_NewException("_vessa_sdk.InternalError", PyExc_BaseException, nullptr);
  return g_internal_error != nullptr;
}

PyObject* internal_error_type() { return g_internal_error; }

PyObject* internal(std::string_view message) {
  // A failure while the previous one is still being reported means the
  // module's state can no longer be trusted.
  if (g_reporting.exchange(true)) {
    std::fprintf(stderr, "_vessa_sdk: internal failure while reporting another: %.*s\n",
                 static_cast<int>(message.size()), message.data());
    std::abort();
  }
  set(g_internal_error ? g_internal_error : PyExc_SystemError, message);
  g_reporting.store(false);
  return nullptr;
}

PyObject* sdk(std::string_view text) { return set(PyExc_RuntimeError, text); }

PyObject* json(std::string_view renderer_error) {
  return set(PyExc_RuntimeError, "failed to encode Python SDK payload: " + std::string(renderer_error));
}

PyObject* runtime(std::string_view system_error) {
  return set(PyExc_RuntimeError, "failed to start Python SDK runtime: " + std::string(system_error));
}

PyObject* invalid_uuid(std::string_view id, std::string_view reason) {
  return set(PyExc_ValueError, "invalid UUID '" + std::string(id) + "': " + std::string(reason));
}

}  // namespace vessa_sdk_py::error
