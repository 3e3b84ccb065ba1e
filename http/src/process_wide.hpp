#pragma once

#include <pthread.h>

namespace vessa_http::detail {

// The process's one T, made on first use and never destroyed (a client may
// use it while the process exits). Its member `mutex` is taken just before
// fork() and released in parent and child after it, so that a child never
// starts with it held by a thread that did not come along. Hence only for a
// leaf lock: held briefly, never while taking another lock or blocking.
template <class T>
T& process_wide() {
  static T* const instance = [] {
    auto* made = new T();
    // The handlers run only once this initialisation is over.
    ::pthread_atfork([] { process_wide<T>().mutex.lock(); }, [] { process_wide<T>().mutex.unlock(); },
                     [] { process_wide<T>().mutex.unlock(); });
    return made;
  }();
  return *instance;
}

}  // namespace vessa_http::detail
