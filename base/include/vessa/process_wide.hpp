#pragma once

namespace vessa_base {

// The process's one T, made on first use and never destroyed: threads the
// process does not join (an interpreter's daemon threads, a client's
// workers) may still use it while exit() runs the static destructors. Its
// lock, if it has one, should be a ForkSafeMutex, so that no fork leaves it
// held.
template <class T>
T& process_wide() {
  static T* const instance = new T();
  return *instance;
}

}  // namespace vessa_base
