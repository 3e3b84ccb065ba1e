#include "exchange_watch.hpp"

#include <asio/error.hpp>
#include <string>

namespace vessa_http::detail {
namespace {

Clock::time_point plus(Clock::time_point t, std::chrono::nanoseconds d) {
  auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - t);
  return d >= room ? Clock::time_point::max() : t + std::chrono::duration_cast<Clock::duration>(d);
}

Clock::time_point deadline(const Exchange& ex) {
  if (!ex.head_done && ex.sent_at) return plus(*ex.sent_at, ex.head_timeout);
  return plus(ex.last_progress, ex.stall_timeout);
}

std::string duration_text(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

void expire(ClientCore& core, const std::shared_ptr<Exchange>& ex) {
  if (ex->head_done) {
    HttpError why = HttpError::other("response body made no progress for " + duration_text(ex->stall_timeout));
    ex->fail_body(why);
    core.transport->cancel(ex, std::move(why));
  } else if (ex->sent_at) {
    core.transport->cancel(ex, HttpError::response_timeout("no response head within " +
                                                           duration_text(ex->head_timeout) +
                                                           " of sending the request"));
  } else {
    core.transport->cancel(ex, HttpError::response_timeout("sending the request made no progress for " +
                                                           duration_text(ex->stall_timeout)));
  }
}

void arm(std::weak_ptr<ClientCore> core, std::weak_ptr<Exchange> weak, Exchange& ex) {
  // Progress only moves timestamps; the timer is re-armed when it fires
  // early, which keeps the per-datagram cost at a clock read. A cancelled
  // wait (deadline moved earlier) re-arms too; a destroyed timer does not.
  ex.watchdog->expires_at(deadline(ex));
  ex.watchdog->async_wait([core = std::move(core), weak = std::move(weak)](const asio::error_code& ec) mutable {
    if (ec && ec != asio::error::operation_aborted) return;
    auto ex = weak.lock();
    auto c = core.lock();
    if (!ex || !c || ex->finished() || !ex->watchdog) return;
    if (Clock::now() < deadline(*ex)) {
      arm(std::move(core), std::move(weak), *ex);
      return;
    }
    expire(*c, ex);
  });
}

}  // namespace

void watch_exchange(const std::shared_ptr<ClientCore>& core, const std::shared_ptr<Exchange>& exchange) {
  if (exchange->finished()) return;
  exchange->watchdog = std::make_unique<asio::steady_timer>(core->strand);
  arm(core, exchange, *exchange);
}

}  // namespace vessa_http::detail
