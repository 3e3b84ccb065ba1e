#include "vessa_sdk/activity.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>

#include "client_log.hpp"
#include "vessa_sdk/diagnostics.hpp"

namespace vessa_sdk::detail {

asio::awaitable<void> report_activity(std::string label, std::chrono::steady_clock::time_point start,
                                      vessa_log::Span span) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Each timer starts after the previous report, so the times drift a little.
    timer.expires_after(kActivityReportInterval);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // the operation finished or the wait was abandoned
    if (client_log::enabled(client_log::Level::Info)) {
      const std::string text = label + " (" + format_elapsed(std::chrono::steady_clock::now() - start) + ")";
      client_log::activity(client_log::Level::Info, text, span);
    }
  }
}

}  // namespace vessa_sdk::detail
