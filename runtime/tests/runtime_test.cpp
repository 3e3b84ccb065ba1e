#include "vessa_runtime/runtime.hpp"

#include "vessa_runtime/fork_generation.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vessa_runtime {
namespace {

asio::awaitable<int> echo_after(std::shared_ptr<Runtime> rt, int value, std::chrono::milliseconds delay) {
  asio::steady_timer t(rt->io_context(), delay);
  co_await t.async_wait(asio::use_awaitable);
  co_return value;
}

asio::awaitable<std::thread::id> sleep_then_thread(std::shared_ptr<Runtime> rt) {
  // A lone caller drives its own call: the timer's completion runs on it.
  asio::steady_timer t(rt->io_context(), std::chrono::milliseconds(20));
  co_await t.async_wait(asio::use_awaitable);
  co_return std::this_thread::get_id();
}

asio::awaitable<int> throws() {
  throw std::runtime_error("boom");
  co_return 0;
}

asio::awaitable<void> nothing() { co_return; }

TEST(Runtime, BlockOnRunsTheCoroutineOnTheCallingThread) {
  auto rt = Runtime::start(2);
  ASSERT_TRUE(rt) << rt.error();
  EXPECT_EQ((*rt)->worker_count(), 2u);
  EXPECT_FALSE((*rt)->in_worker_thread());
  auto id = (*rt)->block_on(sleep_then_thread(*rt));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, std::this_thread::get_id());
  EXPECT_TRUE((*rt)->block_on(nothing()));
  auto bad = (*rt)->block_on(throws());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("boom"), std::string::npos);
}

// Waits on a thread that already runs the io_context; a step of a call
// whose caller drives it, once the call has waited for a timer.
asio::awaitable<std::string> block_on_inside(std::shared_ptr<Runtime> rt) {
  co_await echo_after(rt, 0, std::chrono::milliseconds(1));
  auto inner = rt->block_on(nothing());
  co_return inner ? std::string() : inner.error().message;
}

TEST(Runtime, BlockOnWhereItWouldDeadlockIsAnInternalError) {
  auto rt = *Runtime::start(1);
  // From a worker.
  std::promise<std::string> p;
  asio::post(rt->io_context(), [&] {
    EXPECT_TRUE(rt->in_worker_thread());
    auto r = rt->block_on(nothing());
    p.set_value(r ? std::string() : r.error().message);
  });
  EXPECT_NE(p.get_future().get().find("worker thread"), std::string::npos);
  // From a handler the calling thread runs as the driver.
  auto nested = rt->block_on(block_on_inside(rt));
  ASSERT_TRUE(nested);
  EXPECT_NE(nested->find("handler"), std::string::npos);
  // Neither left the runtime unusable.
  EXPECT_EQ(rt->block_on(echo_after(rt, 3, std::chrono::milliseconds(1))).value_or(0), 3);
}

TEST(Runtime, DefaultsToOneWorkerPerCoreAndReleasingOnAWorkerDoesNotDeadlock) {
  auto rt = *Runtime::start();
  EXPECT_EQ(rt->worker_count(), std::max(1u, std::thread::hardware_concurrency()));
  std::promise<void> released;
  auto done = released.get_future();
  // The last reference goes away inside a handler on a worker.
  asio::post(rt->io_context(), [keep = rt, &released]() mutable {
    keep.reset();
    released.set_value();
  });
  rt.reset();
  done.get();
}

TEST(Runtime, InterruptibleWaitAsksBetweenSlicesAndCancelsOnRequest) {
  auto rt = *Runtime::start(1);
  const auto slice = std::chrono::milliseconds(10);

  int asked = 0;
  auto whole = rt->block_on(echo_after(rt, 7, std::chrono::milliseconds(60)), slice, [&] { return ++asked, false; });
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, 7);
  EXPECT_GE(asked, 1);

  asked = 0;
  const auto start = std::chrono::steady_clock::now();
  auto cut = rt->block_on(echo_after(rt, 7, std::chrono::minutes(10)), slice, [&] { return ++asked >= 3; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  ASSERT_FALSE(cut);  // the awaited timer ended with operation_aborted
  EXPECT_EQ(asked, 3);  // not asked again once cancelled

  // A call that ends within its first slice is never interrupted.
  auto quick = rt->block_on(nothing(), slice, [] { return true; });
  EXPECT_TRUE(quick);
  EXPECT_TRUE(rt->block_on(echo_after(rt, 7, std::chrono::milliseconds(1))));
}

// An operation that does not take cancellation (as a name lookup's
// getaddrinfo): its wait is bound to no cancellation slot.
asio::awaitable<int> deaf_wait(std::shared_ptr<Runtime> rt, std::chrono::milliseconds how_long) {
  asio::steady_timer t(rt->io_context(), how_long);
  co_await t.async_wait(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  co_return 8;
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(Runtime, AnInterruptedOperationThatIgnoresCancellationIsWaitedForWithoutSpinning) {
  auto rt = *Runtime::start(1);
  for (bool driving : {true, false}) {
    SCOPED_TRACE(driving ? "the caller drives" : "another thread drives");
    // Without the caller driving, a second caller holds the role meanwhile.
    std::thread other;
    std::promise<void> other_driving;
    if (!driving) {
      other = std::thread([&] {
        bool told = false;
        rt->block_on(deaf_wait(rt, std::chrono::milliseconds(700)), std::chrono::milliseconds(5), [&] {
          if (!std::exchange(told, true)) other_driving.set_value();
          return false;
        });
      });
      other_driving.get_future().wait();
    }
    struct Outcome {
      std::expected<int, InternalError> result;
      int asked;
      std::chrono::nanoseconds cpu;
    };
    std::promise<Outcome> done;
    std::thread caller([&] {
      int asked = 0;
      const auto cpu_before = thread_cpu_time();
      auto r = rt->block_on(deaf_wait(rt, std::chrono::milliseconds(500)), std::chrono::milliseconds(5),
                            [&] { return ++asked >= 1; });
      done.set_value(Outcome{std::move(r), asked, thread_cpu_time() - cpu_before});
    });
    auto outcome = done.get_future();
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Polling with a deadline already past, nothing runs the operation's
      // handlers: it would spin for good.
      ADD_FAILURE() << "the interrupted wait never ended";
      std::_Exit(1);
    }
    caller.join();
    if (other.joinable()) other.join();
    const Outcome o = outcome.get();
    // Whatever the operation ended with, after its own time; meanwhile the
    // caller slept.
    EXPECT_EQ(o.result.value_or(0), 8);
    EXPECT_EQ(o.asked, 1);
    EXPECT_LT(o.cpu, std::chrono::milliseconds(100));
  }
}

TEST(Runtime, ManyCallersShareTheDriverRoleAndEachGetsItsOwnResult) {
  auto rt = *Runtime::start(2);
  constexpr int kThreads = 16, kCalls = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Mixed lengths, so that leaders leave while others still wait.
        const int value = t * 1000 + i;
        auto r = rt->block_on(echo_after(rt, value, std::chrono::milliseconds((t + i) % 7)));
        if (!r || *r != value) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Runtime, AHandlerThatThrowsLosesOnlyItsOwnWork) {
  auto rt = *Runtime::start(1);
  for (bool caller_drives : {true, false}) {
    SCOPED_TRACE(caller_drives ? "a caller drives" : "the standby worker drives");
    std::promise<bool> later;
    auto throw_then_run_later = [&] {
      asio::post(rt->io_context(), [] { throw std::runtime_error("lost"); });
      asio::post(rt->io_context(), [&] { later.set_value(rt->in_worker_thread()); });
    };
    if (caller_drives) {
      // Posted by the call itself, once its caller drives it.
      auto op = [&]() -> asio::awaitable<int> {
        co_await echo_after(rt, 0, std::chrono::milliseconds(1));
        throw_then_run_later();
        co_return co_await echo_after(rt, 4, std::chrono::milliseconds(1));
      };
      EXPECT_EQ(rt->block_on(op()).value_or(0), 4);
    } else {
      throw_then_run_later();
      rt->ensure_driven();
    }
    auto f = later.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), !caller_drives);
  }
  EXPECT_EQ(rt->block_on(echo_after(rt, 5, std::chrono::milliseconds(1))).value_or(0), 5);
}

TEST(Runtime, TheStandbyTakesOverAfterTheQuietSpellOfItsOwnAccord) {
  auto rt = *Runtime::start(2);
  // After a call shorter than the quiet spell, and after one the standby
  // slept through: either way the last caller leaving is all that wakes it.
  for (auto call : {std::chrono::milliseconds(0), std::chrono::milliseconds(100)}) {
    SCOPED_TRACE(call.count());
    ASSERT_TRUE(rt->block_on(echo_after(rt, 1, call)));
    std::promise<bool> fired;
    asio::steady_timer t(rt->io_context(), std::chrono::milliseconds(1));
    t.async_wait([&](const asio::error_code&) { fired.set_value(rt->in_worker_thread()); });
    auto f = fired.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
}

TEST(Runtime, EnsureDrivenHandsWorkToTheStandbyAtOnce) {
  auto rt = *Runtime::start(1);
  // A call first, so the standby is inside its quiet spell after it.
  ASSERT_TRUE(rt->block_on(echo_after(rt, 1, std::chrono::milliseconds(1))));
  std::promise<bool> fired;
  asio::steady_timer t(rt->io_context(), std::chrono::milliseconds(1));
  t.async_wait([&](const asio::error_code&) { fired.set_value(rt->in_worker_thread()); });
  rt->ensure_driven();
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

TEST(Runtime, ARetiredRuntimeFinishesItsWorkThenItsWorkersEnd) {
  const std::size_t before = thread_count();
  auto rt = *Runtime::start(2);
  ASSERT_EQ(thread_count(), before + 2);
  ASSERT_TRUE(rt->block_on(echo_after(rt, 1, std::chrono::milliseconds(1))));
  std::promise<void> fired;
  asio::steady_timer t(rt->io_context(), std::chrono::milliseconds(50));
  t.async_wait([&](const asio::error_code&) { fired.set_value(); });
  rt->retire();
  rt->retire();
  // Queued work still runs (on the standby), and then nothing keeps the workers.
  ASSERT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (thread_count() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(thread_count(), before);
  // A late caller drives its own call.
  EXPECT_EQ(rt->block_on(echo_after(rt, 7, std::chrono::milliseconds(1))).value_or(0), 7);
}

TEST(Runtime, AFollowerInterruptedWhileAnotherThreadDrivesIsCancelled) {
  auto rt = *Runtime::start(1);
  std::atomic<bool> stop_leader{false};
  std::promise<void> leading;
  std::thread leader([&] {
    bool told = false;
    auto r = rt->block_on(echo_after(rt, 7, std::chrono::minutes(10)), std::chrono::milliseconds(5), [&] {
      if (!told) {
        told = true;
        leading.set_value();
      }
      return stop_leader.load();
    });
    EXPECT_FALSE(r);  // cancelled: the timer ended with operation_aborted
  });
  leading.get_future().wait();
  int asked = 0;
  auto cut = rt->block_on(echo_after(rt, 7, std::chrono::minutes(10)), std::chrono::milliseconds(5),
                          [&] { return ++asked >= 2; });
  EXPECT_FALSE(cut);
  EXPECT_EQ(asked, 2);
  stop_leader = true;
  leader.join();
  // Both left; the runtime still serves calls.
  EXPECT_EQ(rt->block_on(echo_after(rt, 5, std::chrono::milliseconds(1))).value_or(0), 5);
}

TEST(Runtime, AForkedChildKnowsTheRuntimeIsNotItsOwn) {
  auto rt = *Runtime::start(1);
  ASSERT_TRUE(rt->started_in_this_process());
  const std::uint64_t generation = fork_generation();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child neither uses nor tears down the inherited runtime; its own works.
    const bool foreign = !rt->started_in_this_process() && fork_generation() == generation + 1;
    auto own = *Runtime::start(1);
    const bool works = own->started_in_this_process() && own->block_on(echo_after(own, 7, std::chrono::milliseconds(1)));
    _exit(foreign && works ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(rt->started_in_this_process());
}

}  // namespace
}  // namespace vessa_runtime
