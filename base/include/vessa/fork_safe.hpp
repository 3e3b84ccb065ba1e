#pragma once
// Process-wide locks that a fork never leaves held.
//
// fork() copies only the calling thread: a lock another thread held at that
// moment stays held in the child for good, and the state it guards may be
// half-written. So the forking thread takes every ForkSafe lock just before
// fork() (pthread_atfork's prepare, in the order the locks were made) and
// releases them after; the child gets each lock anew, its state as the last
// holder left it.
//
// Rule for holders: while holding one, never wait for anything the forking
// thread may hold when it forks (the Python interpreter lock, the import
// lock), nor take a ForkSafe lock made earlier than this one, nor make or
// destroy a ForkSafe lock: the prepare step would deadlock. Objects and
// locks of threads the child does not have (a runtime's workers) are not for
// these; their owners check vessa_runtime::fork_generation() instead.
#include <mutex>
#include <new>
#include <shared_mutex>

namespace vessa_base {

namespace detail {
// Lists a lock to be taken around fork() for as long as the hook lives.
class ForkHook {
 public:
  using Step = void (*)(void* lock);
  // `hold` runs before fork in the forking thread, `release` after it in the
  // parent, `renew` in the child.
  ForkHook(void* lock, Step hold, Step release, Step renew);
  ~ForkHook();
  ForkHook(const ForkHook&) = delete;
  ForkHook& operator=(const ForkHook&) = delete;

 private:
  friend struct ForkRegistry;
  void* lock_;
  Step hold_, release_, renew_;
  ForkHook* prev_ = nullptr;
  ForkHook* next_ = nullptr;
};
}  // namespace detail

// A std::mutex or std::shared_mutex (usable with lock_guard, unique_lock,
// shared_lock) that no fork leaves held.
template <class Mutex>
class ForkSafe {
 public:
  ForkSafe() = default;
  ForkSafe(const ForkSafe&) = delete;
  ForkSafe& operator=(const ForkSafe&) = delete;

  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }
  void lock_shared() { m_.lock_shared(); }
  bool try_lock_shared() { return m_.try_lock_shared(); }
  void unlock_shared() { m_.unlock_shared(); }

 private:
  static void hold(void* m) { static_cast<Mutex*>(m)->lock(); }
  static void release(void* m) { static_cast<Mutex*>(m)->unlock(); }
  // The child's only thread took it before fork; a fresh one replaces it.
  static void renew(void* m) { new (m) Mutex(); }

  Mutex m_;
  // Declared after the lock: listed only once it exists, unlisted before it goes.
  detail::ForkHook hook_{&m_, &hold, &release, &renew};
};

using ForkSafeMutex = ForkSafe<std::mutex>;
using ForkSafeSharedMutex = ForkSafe<std::shared_mutex>;

}  // namespace vessa_base
