/*
 * Wraps an inner asio executor together with a caller pointer taken from acting_for(). Every
 * function passed to execute runs inside an ActingFor scope for that caller. Property queries go
 * to the inner executor. require and prefer results are wrapped again, so the caller survives any
 * property change asio applies.
 */
#pragma once
// The executor an operation of Runtime::block_on runs on: the runtime's own,
// with each of its steps (every handler of its coroutines) marked as done
// for the thread that waits for it (acting_for.hpp).
#include <asio/execution.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <utility>

#include "vessa_runtime/acting_for.hpp"

namespace vessa_runtime::detail {

template <class Inner>
class CallerExecutor {
 public:
  CallerExecutor(Inner inner, const void* caller) noexcept : inner_(std::move(inner)), caller_(caller) {}

  decltype(auto) query(asio::execution::context_t) const noexcept {
    return asio::query(inner_, asio::execution::context);
  }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return asio::query(inner_, asio::execution::blocking);
  }
  // Wrapping the result again keeps the caller. Returning the bare inner executor would run later
  // handlers without the ActingFor scope.
  auto require(asio::execution::blocking_t::never_t p) const { return rewrap(asio::require(inner_, p)); }
  auto require(asio::execution::blocking_t::possibly_t p) const { return rewrap(asio::require(inner_, p)); }
  auto prefer(asio::execution::outstanding_work_t::tracked_t p) const { return rewrap(asio::prefer(inner_, p)); }
  auto prefer(asio::execution::outstanding_work_t::untracked_t p) const { return rewrap(asio::prefer(inner_, p)); }
  auto prefer(asio::execution::relationship_t::fork_t p) const { return rewrap(asio::prefer(inner_, p)); }
  auto prefer(asio::execution::relationship_t::continuation_t p) const { return rewrap(asio::prefer(inner_, p)); }

  template <class F>
  void execute(F&& f) const {
    // The caller is copied into the wrapper because the function may run later, on whichever
    // thread drives the io_context.
    asio::execution::execute(inner_, [f = std::forward<F>(f), caller = caller_]() mutable {
      // ActingFor saves the previous value and restores it when the scope ends, so only this
      // function's work is marked for the caller.
      ActingFor scope(caller);
      std::move(f)();
    });
  }

  // The caller is part of identity: two wrappers of the same inner executor for different callers
  // compare unequal.
  friend bool operator==(const CallerExecutor& a, const CallerExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.caller_ == b.caller_;
  }
  friend bool operator!=(const CallerExecutor& a, const CallerExecutor& b) noexcept { return !(a == b); }

 private:
  template <class Other>
  CallerExecutor<Other> rewrap(Other other) const {
    return CallerExecutor<Other>(std::move(other), caller_);
  }
  Inner inner_;
  const void* caller_;
};

}  // namespace vessa_runtime::detail
