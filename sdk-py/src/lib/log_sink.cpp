#include "log_sink.hpp"

#include "pyref.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vessa/log.hpp"

namespace vessa_sdk_py::log_sink {
namespace {

using vessa_log::Level;

// `logging` levels of TRACE, DEBUG, INFO, WARN and ERROR.
constexpr std::array<long, 5> kPythonLevels = {5, 10, 20, 30, 40};
constexpr std::uint8_t kOff = kPythonLevels.size();
// Beyond this many undelivered records new ones are dropped, so that a
// stalled handler cannot make the queue grow without bound.
constexpr std::size_t kQueueLimit = 10000;

// One cached level per logger the SDK's targets map to; the last slot serves
// every other target through the package's top logger.
struct Slot {
  std::string_view target;
  const char* logger;
  std::atomic<std::uint8_t> min_level{kOff};
};
std::array<Slot, 3> g_slots = {{
    {"vessa_sdk::client", "vessa_sdk.client"},
    {"vessa_config::env", "vessa_sdk.config"},
    {"", "vessa_sdk"},
}};

Slot& slot_for(std::string_view target) {
  for (std::size_t i = 0; i + 1 < g_slots.size(); ++i) {
    if (g_slots[i].target == target) return g_slots[i];
  }
  return g_slots.back();
}

// "vessa_http::h3" -> "vessa_sdk.http.h3": every logger sits under the package's.
std::string logger_name(std::string_view target) {
  const Slot& slot = slot_for(target);
  if (&slot != &g_slots.back()) return slot.logger;
  std::string name = "vessa_sdk";
  std::string_view rest = target;
  if (rest.starts_with("vessa_sdk")) {
    rest.remove_prefix(9);
  } else if (rest.starts_with("vessa_")) {
    rest.remove_prefix(6);
  }
  std::size_t pos = 0;
  while ((pos = rest.find("::")) != std::string_view::npos) {
    if (pos > 0) name.append(".").append(rest.substr(0, pos));
    rest.remove_prefix(pos + 2);
  }
  if (!rest.empty()) name.append(".").append(rest);
  return name;
}

struct Record {
  std::uint8_t level;
  std::string logger;
  std::string message;
  std::string span;  // innermost span's name, or empty
  std::vector<vessa_log::OwnedField> fields;  // outermost span's first, the event's last
};

bool is_secret(std::string_view name) { return name.find("token") != std::string_view::npos; }

// Shared by the emitting threads, the delivery thread and lock holders.
// Allocated once and never freed: threads may still touch it while the
// process exits.
struct State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Record> queue;
  bool thread_running = false;
  bool stopping = false;
  std::condition_variable stopped;
};
State* g_state = new State;
std::atomic<bool> g_finished{false};   // interpreter exit began: deliver nothing more
std::atomic<std::size_t> g_pending{0};

PyObject* g_deliver = nullptr;     // vessa_sdk._log_bridge.deliver
PyObject* g_thresholds = nullptr;  // vessa_sdk._log_bridge.thresholds
bool g_enabled = true;

void deliver_pending();

void delivery_loop() {
  for (;;) {
    {
      std::unique_lock lock(g_state->mutex);
      g_state->wake.wait(lock, [] { return g_state->stopping || !g_state->queue.empty(); });
      if (g_state->stopping) break;
    }
    // Taken with no lock of ours held: a thread holding the interpreter lock
    // never waits for this one except in finish(), which releases it first.
    PyGILState_STATE gil = PyGILState_Ensure();
    if (!g_finished.load()) deliver_pending();
    PyGILState_Release(gil);
  }
  std::lock_guard lock(g_state->mutex);
  g_state->thread_running = false;
  g_state->stopped.notify_all();
}

class Bridge final : public vessa_log::Sink {
 public:
  void on_event(const vessa_log::Event& event) override {
    if (g_finished.load(std::memory_order_relaxed)) return;
    const auto level = static_cast<std::uint8_t>(event.level);
    if (level < slot_for(event.target).min_level.load(std::memory_order_relaxed)) return;

    Record record{level, logger_name(event.target), std::string(event.message), {}, {}};
    std::vector<const vessa_log::SpanData*> spans;
    for (const vessa_log::SpanData* s = event.span; s; s = s->parent.get()) spans.push_back(s);
    if (!spans.empty()) record.span = spans.front()->name;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      for (const auto& field : (*it)->fields) {
        if (!is_secret(field.name)) record.fields.push_back(field);
      }
    }
    for (const auto& field : event.fields) {
      if (is_secret(field.name)) continue;
      // Progress reports carry their text in "activity" and no message.
      if (record.message.empty() && field.name == "activity") {
        if (const auto* text = std::get_if<std::string_view>(&field.value)) record.message = *text;
      }
      record.fields.push_back(vessa_log::to_owned(field));
    }
    enqueue(std::move(record));
  }

 private:
  static void enqueue(Record record) {
    std::lock_guard lock(g_state->mutex);
    if (g_finished.load() || g_state->queue.size() >= kQueueLimit) return;
    g_state->queue.push_back(std::move(record));
    g_pending.fetch_add(1);
    if (!g_state->thread_running) {
      g_state->thread_running = true;
      g_state->stopping = false;
      std::thread(delivery_loop).detach();
    }
    g_state->wake.notify_one();
  }
};

std::shared_ptr<Bridge>& sink() {
  static auto* bridge = new std::shared_ptr<Bridge>(std::make_shared<Bridge>());
  return *bridge;
}

PyObject* field_value(const vessa_log::OwnedValue& value) {
  return std::visit(
      [](const auto& v) -> PyObject* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          return PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "replace");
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

PyObject* record_tuple(const Record& r) {
  PyRef fields{PyDict_New()};
  if (!fields) return nullptr;
  for (const auto& field : r.fields) {
    PyRef value{field_value(field.value)};
    if (!value || PyDict_SetItemString(fields.get(), field.name.c_str(), value.get()) < 0) return nullptr;
  }
  PyRef span{r.span.empty() ? (Py_INCREF(Py_None), Py_None)
                            : PyUnicode_DecodeUTF8(r.span.data(), static_cast<Py_ssize_t>(r.span.size()), "replace")};
  PyRef message{PyUnicode_DecodeUTF8(r.message.data(), static_cast<Py_ssize_t>(r.message.size()), "replace")};
  if (!span || !message) return nullptr;
  return Py_BuildValue("(slOOO)", r.logger.c_str(), kPythonLevels[r.level], message.get(), span.get(),
                       fields.get());
}

// With the lock held. A failing handler must not turn the SDK call that
// happens to deliver into a failure, so errors go to the unraisable hook.
void deliver_pending() {
  std::deque<Record> batch;
  {
    std::lock_guard lock(g_state->mutex);
    batch.swap(g_state->queue);
    g_pending.fetch_sub(batch.size());
  }
  if (batch.empty() || !g_deliver) return;
  PyRef list{PyList_New(0)};
  for (const Record& r : batch) {
    PyRef item{list ? record_tuple(r) : nullptr};
    if (!item || PyList_Append(list.get(), item.get()) < 0) {
      list = PyRef{};
      break;
    }
  }
  PyRef done{list ? PyObject_CallFunctionObjArgs(g_deliver, list.get(), nullptr) : nullptr};
  if (!done) PyErr_WriteUnraisable(g_deliver);
}

// Re-reads the loggers' levels (with the lock held); on failure the levels
// stay as they were.
void refresh_levels() {
  if (!g_thresholds) return;
  PyRef names{PyTuple_New(static_cast<Py_ssize_t>(g_slots.size()))};
  if (!names) return PyErr_Clear();
  for (std::size_t i = 0; i < g_slots.size(); ++i) {
    PyTuple_SetItem(names.get(), static_cast<Py_ssize_t>(i), PyUnicode_FromString(g_slots[i].logger));
  }
  PyRef levels{PyObject_CallFunctionObjArgs(g_thresholds, names.get(), nullptr)};
  if (!levels) return PyErr_Clear();
  std::optional<Level> lowest;
  for (std::size_t i = 0; i < g_slots.size(); ++i) {
    PyRef item{PySequence_GetItem(levels.get(), static_cast<Py_ssize_t>(i))};
    const long wanted = item ? PyLong_AsLong(item.get()) : -1;
    if (PyErr_Occurred()) return PyErr_Clear();
    std::uint8_t min = kOff;
    for (std::uint8_t l = 0; l < kPythonLevels.size(); ++l) {
      if (kPythonLevels[l] >= wanted) {
        min = l;
        break;
      }
    }
    g_slots[i].min_level.store(min, std::memory_order_relaxed);
    if (min != kOff && (!lowest || static_cast<std::uint8_t>(*lowest) > min)) lowest = static_cast<Level>(min);
  }
  if (g_enabled && !g_finished.load()) vessa_log::set_min_level(lowest);
}

PyObject* py_refresh(PyObject*, PyObject*) {
  refresh_levels();
  Py_RETURN_NONE;
}

// Interpreter exit (atexit): nothing is delivered from here on, and the
// delivery thread is gone before the interpreter starts tearing down.
PyObject* py_finish(PyObject*, PyObject*) {
  g_finished.store(true);
  vessa_log::set_sink(nullptr);
  Py_BEGIN_ALLOW_THREADS
  {  // released before the interpreter lock is taken back
    std::unique_lock lock(g_state->mutex);
    g_state->stopping = true;
    g_state->queue.clear();
    g_pending.store(0);
    g_state->wake.notify_all();
    g_state->stopped.wait(lock, [] { return !g_state->thread_running; });
  }
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* py_set_enabled(PyObject*, PyObject* arg) {
  const int enabled = PyObject_IsTrue(arg);
  if (enabled < 0) return nullptr;
  if (g_finished.load()) Py_RETURN_NONE;
  g_enabled = enabled != 0;
  if (g_enabled) {
    vessa_log::set_sink(sink(), Level::Error);
    refresh_levels();
  } else {
    vessa_log::set_sink(nullptr);
  }
  Py_RETURN_NONE;
}

PyMethodDef g_refresh_def = {"refresh", py_refresh, METH_NOARGS, nullptr};
PyMethodDef g_finish_def = {"finish", py_finish, METH_NOARGS, nullptr};
PyMethodDef g_set_enabled_def = {"set_enabled", py_set_enabled, METH_O, nullptr};

// A forked child has no delivery thread and must not deliver what the
// parent queued; the state lock is held across fork so it is consistent.
void before_fork() { g_state->mutex.lock(); }
void after_fork_parent() { g_state->mutex.unlock(); }
void after_fork_child() {
  g_state->mutex.unlock();
  g_state->queue.clear();
  g_pending.store(0);
  g_state->thread_running = false;
  g_state->stopping = false;
}

}  // namespace

bool install() {
  if (g_deliver) return true;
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

  g_deliver = deliver.release();
  g_thresholds = thresholds.release();
  vessa_log::set_sink(sink(), Level::Error);
  refresh_levels();
  pthread_atfork(before_fork, after_fork_parent, after_fork_child);
  return true;
}

void flush() {
  if (g_pending.load(std::memory_order_relaxed) == 0 || g_finished.load()) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  deliver_pending();
  PyErr_Restore(type, value, traceback);
}

}  // namespace vessa_sdk_py::log_sink
