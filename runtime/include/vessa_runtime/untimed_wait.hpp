#pragma once
// condition_variable::wait(lock) is versioned GLIBCXX_3.4.30 by g++ 12, which
// would raise the release wheel's platform floor; the timed wait is inline.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vessa_runtime {

template <class Pred>
void wait_for_true(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred) {
  while (!cv.wait_for(lock, std::chrono::hours(1), pred)) {
  }
}

}  // namespace vessa_runtime
