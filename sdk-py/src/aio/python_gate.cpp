#include "python_gate.hpp"

#include "vessa_runtime/untimed_wait.hpp"

#include "python.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace vessa_sdk_py::python_gate {
namespace {
std::mutex g_mutex;
std::condition_variable g_left;
bool g_open = true;
int g_inside = 0;

// The threads inside at a fork (waiting for the lock the forking thread
// holds) do not exist in the child, and may hold g_mutex there: the child
// starts with an empty gate, or its exit would wait for them for good.
void after_fork_child() {
  new (&g_mutex) std::mutex();
  new (&g_left) std::condition_variable();
  g_inside = 0;
}
[[maybe_unused]] const bool g_fork_hook = pthread_atfork(nullptr, nullptr, after_fork_child) == 0;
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
  vessa_runtime::wait_for_true(g_left, lock, [] { return g_inside == 0; });
  Py_END_ALLOW_THREADS
}

}  // namespace vessa_sdk_py::python_gate
