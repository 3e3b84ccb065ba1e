#include "vessa_http/name_lookup.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <memory>
#include <optional>

namespace vessa_http {
namespace {

std::optional<LookupResult> run_lookup(asio::io_context& io, const char* host) {
  std::optional<LookupResult> got;
  asio::co_spawn(io, lookup(io.get_executor(), host, "443"),
                 [&got](std::exception_ptr, LookupResult r) { got = std::move(r); });
  io.run();
  return got;
}

TEST(NameLookup, AnswersWithAsiosResultsAndErrors) {
  asio::io_context io;
  auto found = run_lookup(io, "localhost");
  ASSERT_TRUE(found && *found);
  ASSERT_FALSE((*found)->empty());
  EXPECT_TRUE((*found)->begin()->endpoint().address().is_loopback());
  EXPECT_EQ((*found)->begin()->endpoint().port(), 443);

  io.restart();
  auto missing = run_lookup(io, "no-such-host.invalid");
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ(missing->error(), asio::error::host_not_found);
}

// Cancelled or torn down at any point (before it starts, while its thread
// runs, after the answer was posted), a lookup ends at once or goes with its
// loop, and its thread's late answer reaches neither.
TEST(NameLookup, CancelledOrAbandonedAtAnyPoint) {
  for (int i = 0; i < 300; ++i) {
    auto io = std::make_unique<asio::io_context>();
    asio::cancellation_signal cancel;
    bool ended = false;
    asio::co_spawn(*io, lookup(io->get_executor(), "localhost", "443"),
                   asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr e, LookupResult r) {
                     // Cancelled before its first wait, the coroutine throws.
                     ended = e != nullptr || r || r.error() == asio::error::operation_aborted;
                   }));
    for (int step = 0; step < i % 4; ++step) io->poll_one();
    if (i % 2 == 0) {
      cancel.emit(asio::cancellation_type::terminal);
      io->run();
      EXPECT_TRUE(ended);
    }
    io.reset();
  }
}

}  // namespace
}  // namespace vessa_http
