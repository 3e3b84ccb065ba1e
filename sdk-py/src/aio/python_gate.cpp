#include "python_gate.hpp"

#include "untimed_wait.hpp"

#include "python.hpp"

#include <condition_variable>
#include <mutex>

namespace vessa_sdk_py::python_gate {
namespace {
std::mutex g_mutex;
std::condition_variable g_left;
bool g_open = true;
int g_inside = 0;
}  // namespace

bool enter() {
  std::lock_guard lock(g_mutex);
  if (!g_open) return false;
  ++g_inside;
  return true;
}

void leave() {
  std::lock_guard lock(g_mutex);
  if (--g_inside == 0) g_left.notify_all();
}

void close() {
  {
    std::lock_guard lock(g_mutex);
    g_open = false;
  }
  Py_BEGIN_ALLOW_THREADS
  std::unique_lock lock(g_mutex);
  wait_for_true(g_left, lock, [] { return g_inside == 0; });
  Py_END_ALLOW_THREADS
}

}  // namespace vessa_sdk_py::python_gate
