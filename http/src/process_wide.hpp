#pragma once

namespace vessa_http::detail {

// The process's one T, made on first use and never destroyed: a client may
// still use it while the process exits. Its lock, if it has one, should be a
// vessa_base::ForkSafeMutex, so that no fork leaves it held.
template <class T>
T& process_wide() {
  static T* const instance = new T();
  return *instance;
}

}  // namespace vessa_http::detail
