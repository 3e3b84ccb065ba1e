#include "log_sink.hpp"

#include "log_queue.hpp"
#include "pyref.hpp"
#include "python_objects.hpp"

#include "vessa_runtime/acting_for.hpp"

#include <optional>
#include <type_traits>
#include <variant>

namespace vessa_sdk_py::log_sink {
namespace {

using vessa_log::Level;

bool g_enabled = true;             // changed with the lock held only

PyObject* text(std::string_view value) {
  return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}

PyObject* field_value(const vessa_log::OwnedValue& value) {
  return std::visit(
      [](const auto& v) -> PyObject* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          return text(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return PyBool_FromLong(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return PyLong_FromLongLong(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return PyLong_FromUnsignedLongLong(v);
        } else {
          return PyFloat_FromDouble(v);
        }
      },
      value.view());
}

// (logger name, logging level, message, span name or None, fields)
PyObject* record_tuple(const Record& r) {
  PyRef fields{PyDict_New()};
  if (!fields) return nullptr;
  for (const auto& field : r.fields) {
    PyRef value{field_value(field.value)};
    if (!value || PyDict_SetItemString(fields.get(), field.name.c_str(), value.get()) < 0) return nullptr;
  }
  PyRef span{r.span.empty() ? (Py_INCREF(Py_None), Py_None) : text(r.span)};
  PyRef message{text(r.message)};
  if (!span || !message) return nullptr;
  return Py_BuildValue("(slOOO)", r.logger.c_str(), kPythonLevels[r.level], message.get(), span.get(),
                       fields.get());
}

// With the lock held. A failing handler must not turn the SDK call that
// happens to deliver into a failure, so errors go to the unraisable hook.
void deliver_batch(const std::deque<Record>& batch) {
  PyObject* deliver = python_objects().log_deliver;
  if (batch.empty() || !deliver) return;
  PyRef list{PyList_New(0)};
  for (const Record& r : batch) {
    PyRef item{list ? record_tuple(r) : nullptr};
    if (!item || PyList_Append(list.get(), item.get()) < 0) {
      list = PyRef{};
      break;
    }
  }
  PyRef done{list ? PyObject_CallFunctionObjArgs(deliver, list.get(), nullptr) : nullptr};
  if (!done) PyErr_WriteUnraisable(deliver);
}

// The lowest facade level whose `logging` level reaches `wanted`, or kOff.
std::uint8_t facade_level(long wanted) {
  for (std::uint8_t l = 0; l < kPythonLevels.size(); ++l) {
    if (kPythonLevels[l] >= wanted) return l;
  }
  return kOff;
}

// Re-reads the loggers' levels (with the lock held); on failure the levels
// stay as they were.
void refresh_levels() {
  PyObject* thresholds = python_objects().log_thresholds;
  if (!thresholds) return;
  const auto loggers = cached_loggers();
  PyRef names{PyList_New(0)};
  if (!names) return PyErr_Clear();
  for (std::string_view logger : loggers) {
    PyRef name{text(logger)};
    if (!name || PyList_Append(names.get(), name.get()) < 0) return PyErr_Clear();
  }
  PyRef wanted{PyObject_CallFunctionObjArgs(thresholds, names.get(), nullptr)};
  if (!wanted) return PyErr_Clear();
  std::vector<std::uint8_t> levels;
  std::optional<Level> lowest;
  for (std::size_t i = 0; i < loggers.size(); ++i) {
    PyRef item{PySequence_GetItem(wanted.get(), static_cast<Py_ssize_t>(i))};
    const long level = item ? PyLong_AsLong(item.get()) : -1;
    if (PyErr_Occurred()) return PyErr_Clear();
    const std::uint8_t min = facade_level(level);
    levels.push_back(min);
    if (min != kOff && (!lowest || static_cast<std::uint8_t>(*lowest) > min)) lowest = static_cast<Level>(min);
  }
  set_cached_levels(levels);
  if (g_enabled && !finished()) vessa_log::set_min_level(lowest);
}

PyObject* py_refresh(PyObject*, PyObject*) {
  refresh_levels();
  Py_RETURN_NONE;
}

// Interpreter exit (atexit): nothing is delivered from here on, and the
// delivery thread is gone before the interpreter starts tearing down.
PyObject* py_finish(PyObject*, PyObject*) {
  vessa_log::set_sink(nullptr);
  Py_BEGIN_ALLOW_THREADS
  finish();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* py_set_enabled(PyObject*, PyObject* arg) {
  const int enabled = PyObject_IsTrue(arg);
  if (enabled < 0) return nullptr;
  if (finished()) Py_RETURN_NONE;
  g_enabled = enabled != 0;
  if (g_enabled) {
    vessa_log::set_sink(queue_sink(), Level::Error);
    refresh_levels();
  } else {
    vessa_log::set_sink(nullptr);
  }
  Py_RETURN_NONE;
}

PyMethodDef g_refresh_def = {"refresh", py_refresh, METH_NOARGS, nullptr};
PyMethodDef g_finish_def = {"finish", py_finish, METH_NOARGS, nullptr};
PyMethodDef g_set_enabled_def = {"set_enabled", py_set_enabled, METH_O, nullptr};

}  // namespace

bool install() {
  PythonObjects& objects = python_objects();
  if (objects.log_deliver) return true;
  // Until the program imports `logging` no handler exists that could take a
  // record, so the sink stays off; importing it here would cost every
  // program's start-up the module's import time.
  if (!objects.str_logging && !(objects.str_logging = PyUnicode_InternFromString("logging"))) return false;
  PyRef logging{PyImport_GetModule(objects.str_logging)};
  if (!logging) return !PyErr_Occurred();
  PyRef bridge{PyImport_ImportModule("vessa_sdk._log_bridge")};
  if (!bridge) return false;
  PyRef deliver{PyObject_GetAttrString(bridge.get(), "deliver")};
  PyRef thresholds{PyObject_GetAttrString(bridge.get(), "thresholds")};
  PyRef refresh{PyCFunction_New(&g_refresh_def, nullptr)};
  PyRef finish{PyCFunction_New(&g_finish_def, nullptr)};
  PyRef set_enabled{PyCFunction_New(&g_set_enabled_def, nullptr)};
  if (!deliver || !thresholds || !refresh || !finish || !set_enabled) return false;
  PyRef attached{PyObject_CallMethod(bridge.get(), "attach", "OOO", refresh.get(), finish.get(), set_enabled.get())};
  if (!attached) return false;

  objects.log_deliver = deliver.release();
  objects.log_thresholds = thresholds.release();
  set_deliverer(deliver_batch);
  vessa_log::set_sink(queue_sink(), Level::Error);
  refresh_levels();
  return true;
}

void deliver(const std::deque<Record>& records) {
  if (records.empty() || finished()) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  deliver_batch(records);
  PyErr_Restore(type, value, traceback);
}

void flush() {
  if (!has_queued() || finished()) return;
  deliver(take_queued());
}

std::deque<Record> take_own() { return log_sink::take_own(vessa_runtime::acting_for()); }

void flush_own() {
  if (finished()) return;
  std::deque<Record> own;
  Py_BEGIN_ALLOW_THREADS
  own = take_own();
  Py_END_ALLOW_THREADS
  deliver(own);
}

}  // namespace vessa_sdk_py::log_sink
