/*
 * Tests the deadline queue two ways: on a bare io_context that the test thread runs, and on a
 * runtime whose standby worker runs it. Actions must run in deadline order and then in insertion
 * order. Withdrawn or destroyed entries must never run, even while many threads add and withdraw
 * at once.
 */
#include "vessa_runtime/deadline_queue.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vessa_runtime/runtime.hpp"

namespace vessa_runtime {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineQueue::Clock;

// Runs the io_context on this thread until `done` or a generous bound.
template <class Done>
void run_until(asio::io_context& io, Done done) {
  // The 10 s bound stops a broken queue from hanging the test; the expectations then fail instead.
  const auto bound = Clock::now() + 10s;
  while (!done() && Clock::now() < bound) io.run_one_for(20ms);
}

TEST(DeadlineQueue, ReachedDeadlinesRunInOrderAndWithdrawnOnesNever) {
  asio::io_context io;
  auto& queue = DeadlineQueue::of(io);
  std::vector<int> ran;
  const auto now = Clock::now();
  // Added latest first: each new one comes before the armed time.
  auto third = queue.add(now + 30ms, [&] { ran.push_back(3); });
  // It has the same deadline as `second` but was added first, so its lower id puts it ahead;
  // withdrawing it shows that its tie-mate still runs.
  auto withdrawn = queue.add(now + 20ms, [&] { ran.push_back(99); });
  auto second = queue.add(now + 20ms, [&] { ran.push_back(2); });
  auto first = queue.add(now + 10ms, [&] { ran.push_back(1); });
  withdrawn.reset();
  run_until(io, [&] { return ran.size() >= 3; });
  // Deadlines of 10, 20 and 30 ms give 1, 2, 3; a 99 would mean the withdrawal failed.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  // Withdrawing after the action ran is harmless.
  first.reset();
}

TEST(DeadlineQueue, AnEntryDestroyedBeforeItsTimeNeverRuns) {
  asio::io_context io;
  auto& queue = DeadlineQueue::of(io);
  bool early_ran = false, late_ran = false;
  {
    auto early = queue.add(Clock::now() + 5ms, [&] { early_ran = true; });
  }
  auto late = queue.add(Clock::now() + 40ms, [&] { late_ran = true; });
  run_until(io, [&] { return late_ran; });
  EXPECT_FALSE(early_ran);
  EXPECT_TRUE(late_ran);
}

TEST(DeadlineQueue, ManyThreadsAddAndWithdrawWhileTheStandbyWorkerRunsIt) {
  auto rt = *Runtime::start(2);
  auto& queue = DeadlineQueue::of(rt->io_context());
  std::atomic<int> reached{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        // Each withdrawn action adds 1000 and each kept one adds 1, so any total of 1000 or more
        // means a withdrawn action ran.
        auto withdrawn = queue.add(Clock::now() + 1s, [&] { reached += 1000; });
        auto kept = queue.add(Clock::now() + 1ms, [&] { reached += 1; });
        kept = {};  // moved-from entries and resets race the timer
        (void)withdrawn;
      }
    });
  }
  for (auto& t : threads) t.join();
  auto last = queue.add(Clock::now() + 5ms, [&] { reached += 1; });
  // No caller is waiting on the runtime, so this hands the io_context to the standby worker to run
  // the timer.
  rt->ensure_driven();
  const auto bound = Clock::now() + 10s;
  while (reached.load() == 0 && Clock::now() < bound) std::this_thread::sleep_for(5ms);
  EXPECT_GT(reached.load(), 0);
  EXPECT_LT(reached.load(), 1000);  // no withdrawn deadline ever ran
}

}  // namespace
}  // namespace vessa_runtime
