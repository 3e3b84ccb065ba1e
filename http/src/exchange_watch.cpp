/*
 * Enforces an exchange's time limits with one deadline per exchange in the runtime's
 * DeadlineQueue. The deadline is the earlier of the total limit and the current phase's limit: the
 * head limit from sending while the head is awaited, otherwise the stall limit since the last
 * progress. arm sets or moves the queue entry and check, posted to the client's strand, either
 * re-arms after progress or cancels the exchange through the transport with an error naming the
 * limit. Weak pointers keep a pending watch from holding the client core or the exchange alive.
 */
#include "exchange_watch.hpp"

#include <asio/post.hpp>
#include <algorithm>
#include <string>

namespace vessa_http::detail {
namespace {

// Saturates: an addition that would pass time_point::max gives time_point::max, so a limit of
// nanoseconds::max means never.
Clock::time_point plus(Clock::time_point t, std::chrono::nanoseconds d) {
  auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - t);
  return d >= room ? Clock::time_point::max() : t + std::chrono::duration_cast<Clock::duration>(d);
}

Clock::time_point phase_deadline(const Exchange& ex) {
  if (!ex.head_done && ex.sent_at) return plus(*ex.sent_at, ex.head_timeout);
  return plus(ex.last_progress, ex.stall_timeout);
}

Clock::time_point deadline(const Exchange& ex) { return std::min(phase_deadline(ex), ex.total_deadline); }

std::string duration_text(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // 30000 ms prints "30 s"; 1500 ms prints "1500 ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

void expire(ClientCore& core, const std::shared_ptr<Exchange>& ex) {
  // The total limit is reported first when several have passed; a head that already arrived still
  // stands.
  if (Clock::now() >= ex->total_deadline) {
    HttpError why = HttpError::response_timeout("no complete response within " + duration_text(ex->total_timeout) +
                                                " of starting the request");
    core.transport->cancel(ex, ex->head_done ? Ending::body_failed(std::move(why)) : Ending::failed(std::move(why)));
  } else if (ex->head_done) {
    core.transport->cancel(ex, Ending::body_failed(HttpError::other("response body made no progress for " +
                                                                    duration_text(ex->stall_timeout))));
  } else if (ex->sent_at) {
    core.transport->cancel(ex, Ending::failed(HttpError::response_timeout("no response head within " +
                                                                          duration_text(ex->head_timeout) +
                                                                          " of sending the request")));
  } else {
    core.transport->cancel(ex, Ending::failed(HttpError::response_timeout(
                                   "sending the request made no progress for " + duration_text(ex->stall_timeout))));
  }
}

void check(const std::weak_ptr<ClientCore>& core, const std::weak_ptr<Exchange>& weak);

// Progress only moves timestamps; a deadline reached early is checked and
// set again, which keeps the per-datagram cost at a clock read.
void arm(const std::weak_ptr<ClientCore>& core, const std::weak_ptr<Exchange>& weak, Exchange& ex) {
  // The deadline is only ever moved earlier; a later one is found when the earlier entry fires and
  // check re-arms.
  const auto at = deadline(ex);
  if (ex.watchdog && at >= ex.watch_at) return;  // the earlier deadline checks again
  ex.watch_at = at;
  auto c = core.lock();
  // Without a core or a deadline, no entry is kept.
  if (!c || at == Clock::time_point::max()) {
    ex.watchdog.reset();
    return;
  }
  // The queue fires off the strand, so the check is posted to the strand, where exchange state may
  // be touched.
  ex.watchdog = vessa_runtime::DeadlineQueue::of(c->runtime->io_context()).add(at, [core, weak] {
    if (auto c = core.lock()) asio::post(c->strand, [core, weak] { check(core, weak); });
  });
}

void check(const std::weak_ptr<ClientCore>& core, const std::weak_ptr<Exchange>& weak) {
  auto ex = weak.lock();
  auto c = core.lock();
  // A cleared rewatch means the exchange's watchdog was stopped when it settled.
  if (!ex || !c || ex->finished() || !ex->rewatch) return;
  ex->watchdog.reset();
  // Progress since arming moved the deadline later: arm again instead of expiring.
  if (Clock::now() < deadline(*ex)) {
    arm(core, weak, *ex);
    return;
  }
  expire(*c, ex);
}

}  // namespace

void watch_exchange(const std::shared_ptr<ClientCore>& core, const std::shared_ptr<Exchange>& exchange) {
  // A settled exchange needs no watch.
  if (exchange->finished()) return;
  std::weak_ptr<ClientCore> weak_core = core;
  std::weak_ptr<Exchange> weak = exchange;
  exchange->rewatch = [weak_core, weak] {
    if (auto ex = weak.lock()) arm(weak_core, weak, *ex);
  };
  arm(weak_core, weak, *exchange);
}

}  // namespace vessa_http::detail
