// Telling a lost connection (server restarted without a stateless reset,
// path gone, handshake left half-open) from a slow one, and what happens to
// its requests then. Everything here runs on the client's strand.
#include <algorithm>

#include "h3_connection.hpp"

namespace vessa_http::detail {

ngtcp2_duration H3Connection::silence_bound() const {
  // A PTO is the library's own bound on when an acknowledgement is overdue
  // (smoothed RTT + 4 x its variation + the server's announced ack delay);
  // after three, the packet and two probes sent PTO and 2 x PTO later (the
  // backoff) all went unanswered. A live server acknowledges within its ack
  // delay whatever its handlers do, so that much silence means a lost path
  // or a server that forgot the connection. The 1-s floor keeps a fast path
  // (a PTO of a few milliseconds on loopback) from mistaking a scheduling
  // stall of either process for a loss. Before any RTT sample the PTO is
  // about 1 s (RFC 9002's 333 ms initial RTT), so the bound is about 3 s.
  return std::max<ngtcp2_duration>(NGTCP2_SECONDS, 3 * ngtcp2_conn_get_pto(conn_));
}

std::optional<ngtcp2_tstamp> H3Connection::lost_at() const {
  // A retired connection takes nothing new and only finishes what the
  // server holds: nothing left to move (and no deadline in the past to
  // wake the timer again and again).
  if (conn_ == nullptr || phase_ == Phase::Closed || retired_) return std::nullopt;
  if (!server_completed()) {
    // The server cannot act on 1-RTT data before its handshake completes:
    // whatever waits here is safe to send again. Silence from the server
    // for the bound ends the connection; its own probes and handshake
    // retransmissions keep a live but lossy handshake going.
    if (idle()) return std::nullopt;
    return last_rx_ + silence_bound();
  }
  if (ack_wait_since_) return *ack_wait_since_ + silence_bound();
  return std::nullopt;
}

bool H3Connection::presumed_dead(const Exchange& ex, ngtcp2_tstamp now) const {
  if (!confirmed_) return true;
  // Nothing heard during the second half of the wait, though pings went
  // out several times in it (see keep_alive()).
  auto window = static_cast<ngtcp2_tstamp>((ex.sent_at ? ex.answer_limit() : ex.stall_timeout).count()) / 2;
  return now - last_rx_ > window;
}

H3Connection::Liveness H3Connection::liveness(ngtcp2_tstamp now, const Exchange* timed_out) const {
  // The order matters: a timeout's evidence counts in any state, and a
  // connection told to go away can still be lost with requests on it.
  if (timed_out != nullptr && presumed_dead(*timed_out, now)) return Liveness::Retire;
  if (auto at = lost_at(); at && now >= *at) return Liveness::Lost;
  if (phase_ == Phase::Closed || goaway_ || retired_) return Liveness::Unusable;
  if (conn_ == nullptr) return phase_ == Phase::Resolving ? Liveness::Usable : Liveness::Unusable;
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) {
    return Liveness::Unusable;
  }
  // The server drops an idle connection silently (when its pings were
  // lost); stop short of its limit so that a request never lands on a
  // connection it already forgot.
  if (phase_ == Phase::Established && now >= last_rx_ + idle_timeout() / 10 * 9) return Liveness::Unusable;
  return Liveness::Usable;
}

ngtcp2_duration H3Connection::idle_timeout() const {
  const auto* remote = conn_ != nullptr ? ngtcp2_conn_get_remote_transport_params(conn_) : nullptr;
  if (remote == nullptr || remote->max_idle_timeout == 0) return kIdleTimeout;
  return std::min(kIdleTimeout, remote->max_idle_timeout);
}

ngtcp2_duration H3Connection::keep_alive() const {
  // Half the idle timeout: a quiet connection stays open at either end,
  // with time for a lost ping to go again.
  auto interval = std::min(kKeepAlive, idle_timeout() / 2);
  if (shortest_limit_) {
    // While a request waits, pings come often enough that a peer which
    // stopped answering shows within its answer limit.
    auto probe = std::max<ngtcp2_duration>(static_cast<ngtcp2_duration>(shortest_limit_->count()) / 4,
                                           50 * NGTCP2_MILLISECONDS);
    interval = std::min(interval, probe);
  }
  return interval;
}

void H3Connection::apply_keep_alive() {
  if (conn_ != nullptr) ngtcp2_conn_set_keep_alive_timeout(conn_, keep_alive());
}

void H3Connection::check_liveness(ngtcp2_tstamp now) {
  if (liveness(now) == Liveness::Lost) leave_lost();
}

void H3Connection::leave_lost() {
  const bool completed = server_completed();
  retired_ = true;
  std::vector<std::shared_ptr<Exchange>> moved;
  for (auto it = streams_.begin(); it != streams_.end();) {
    auto ex = it->second;
    // Answered or settled; or in the server's hands (it acknowledged part
    // of the request, so it may act on it): that one waits for its answer
    // or its limit here. A request is moved this way at most once after
    // the server completed a handshake.
    if (ex->head_done || ex->finished() || (completed && (ex->acked || ex->resent))) {
      ++it;
      continue;
    }
    if (completed) ex->resent = true;
    detach_stream(it->first);
    ex->clear_response();
    moved.push_back(std::move(ex));
    it = streams_.erase(it);
  }
  for (auto& ex : pending_) moved.push_back(std::move(ex));
  pending_.clear();
  hand_over(std::move(moved), "connection lost");
  maybe_finish_retired();
}

void H3Connection::note_acked(std::int64_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) {
    // A settled exchange's acknowledgement tells about this connection too;
    // one that was sent elsewhere belongs to another connection now.
    it = closing_.find(stream_id);
    if (it == closing_.end() || !it->second->finished() || it->second->carrier.lock().get() != this) return;
  }
  it->second->acked = true;
  // Data sent after our handshake completed went in 1-RTT packets, which
  // the server reads only once its handshake is complete too.
  if (!it->second->in_early_data) one_rtt_acked_ = true;
}

std::uint64_t H3Connection::bytes_in_flight() const {
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  return stat.bytes_in_flight;
}

void H3Connection::note_sent(ngtcp2_tstamp now) {
  // Only ack-eliciting packets count as in flight.
  if (!ack_wait_since_ && conn_ != nullptr && bytes_in_flight() > 0) ack_wait_since_ = now;
}

void H3Connection::note_read(std::uint64_t in_flight_before, ngtcp2_tstamp now) {
  // Reading lowers the bytes in flight only by acknowledging packets (or
  // declaring earlier ones lost, which also takes an acknowledgement).
  const auto in_flight = bytes_in_flight();
  if (in_flight >= in_flight_before) return;
  ack_wait_since_ = in_flight > 0 ? std::optional(now) : std::nullopt;
}

}  // namespace vessa_http::detail
