#pragma once
// Progress reports while an RPC is outstanding, so that a log reader can tell
// a slow operation from a hung one.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include "vessa/log.hpp"

namespace vessa_sdk {

inline constexpr std::chrono::seconds kActivityReportInterval{2};

namespace detail {

// Emits "{label} ({elapsed})" every interval until destroyed. The reports
// are deadlines in the runtime's shared queue, so a call that ends sooner
// arms no timer of its own.
class ActivityReporter {
 public:
  ActivityReporter(asio::io_context& io, std::string label, std::chrono::steady_clock::time_point start,
                   vessa_log::Span span);
  ~ActivityReporter();
  ActivityReporter(const ActivityReporter&) = delete;
  ActivityReporter& operator=(const ActivityReporter&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace detail

// Runs `op` and returns its result unchanged, reporting every two seconds
// that it is still waiting. Abandoning the wait drops `op` and the reports;
// no report is emitted on completion.
template <class T>
asio::awaitable<T> wait_with_activity(std::string label, asio::awaitable<T> op, vessa_log::Span span = {}) {
  const auto start = std::chrono::steady_clock::now();
  auto ex = co_await asio::this_coro::executor;
  // The SDK's coroutines run on an io_context's executor; on any other the
  // operation runs without reports.
  const auto* io_ex = ex.template target<asio::io_context::executor_type>();
  std::optional<detail::ActivityReporter> reporter;
  if (io_ex != nullptr) reporter.emplace(io_ex->context(), std::move(label), start, std::move(span));
  co_return co_await std::move(op);
}

}  // namespace vessa_sdk
