#pragma once
// Progress reports while an RPC is outstanding, so that a log reader can tell
// a slow operation from a hung one.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "vessa/log.hpp"

namespace vessa_sdk {

inline constexpr std::chrono::seconds kActivityReportInterval{2};

namespace detail {

// Emits "{label} ({elapsed})" every interval until cancelled.
asio::awaitable<void> report_activity(std::string label, std::chrono::steady_clock::time_point start,
                                      vessa_log::Span span);

template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

}  // namespace detail

// Runs `op` and returns its result unchanged, reporting every two seconds
// that it is still waiting. Abandoning the wait drops `op` and the timer; no
// report is emitted on completion.
template <class T>
asio::awaitable<T> wait_with_activity(std::string label, asio::awaitable<T> op, vessa_log::Span span = {}) {
  const auto start = std::chrono::steady_clock::now();
  auto ex = co_await asio::this_coro::executor;
  auto [order, op_error, result, report_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, detail::wrap_optional(std::move(op)), asio::experimental::deferred),
          asio::co_spawn(ex, detail::report_activity(std::move(label), start, std::move(span)),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  if (op_error) std::rethrow_exception(op_error);
  // The reporter only ends when cancelled, so the operation always finished.
  if (!result) std::rethrow_exception(report_error);
  co_return std::move(*result);
}

}  // namespace vessa_sdk
