#include "vessa/fork_safe.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <shared_mutex>
#include <thread>

namespace vessa_base {
namespace {

TEST(ForkSafe, AChildForkedWhileAnotherThreadHoldsTheLockFindsItFree) {
  ForkSafeSharedMutex lock;
  std::promise<void> holding;
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::shared_lock shared(lock);
    holding.set_value();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  holding.get_future().wait();
  // The fork waits for the holder to let go; a plain lock would stay held
  // in the child for good.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool free = lock.try_lock();
    _exit(free ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  releaser.join();
  holder.join();
  // The parent's lock works as before.
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace vessa_base
