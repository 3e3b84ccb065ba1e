/*
 * Checks Runtime's block_on: it resumes the coroutine on the calling thread and turns a thrown
 * exception into an error. It also checks that block_on fails when called from a worker, that the
 * default worker count is one per hardware thread, and that dropping the last reference inside a
 * worker handler completes.
 */
#include "vessa_http/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <stdexcept>
#include <thread>

namespace vessa_http {
namespace {

asio::awaitable<std::thread::id> sleep_then_thread(std::shared_ptr<Runtime> rt) {
  // The timer lives on the workers; the coroutine resumes on the caller.
  asio::steady_timer t(rt->io_context(), std::chrono::milliseconds(20));
  // The wait completes on a worker, but the test expects the coroutine to resume on the test
  // thread.
  co_await t.async_wait(asio::use_awaitable);
  co_return std::this_thread::get_id();
}

asio::awaitable<int> throws() {
  throw std::runtime_error("boom");
  // The co_return makes this a coroutine, so the throw happens while block_on runs it and comes
  // back as its error.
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

TEST(Runtime, BlockOnFromAWorkerIsAnInternalError) {
  auto rt = *Runtime::start(1);
  std::promise<std::expected<void, InternalError>> p;
  asio::post(rt->io_context(), [&] {
    EXPECT_TRUE(rt->in_worker_thread());
    // The promise carries the worker's result back; the test only requires an error with a
    // message, not a blocked worker.
    p.set_value(rt->block_on(nothing()));
  });
  auto r = p.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

TEST(Runtime, DefaultsToOneWorkerPerCoreAndReleasingOnAWorkerDoesNotDeadlock) {
  auto rt = *Runtime::start();
  // hardware_concurrency may report 0, in which case one worker is expected.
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

}  // namespace
}  // namespace vessa_http
