// Telling a lost link (server restarted without a stateless reset, path
// gone, handshake left half-open) from a slow one, the server's idle limit,
// and the pings that keep a quiet link open. Everything here runs on the
// client's strand.
#include <algorithm>

#include "quic_link.hpp"

namespace vessa_http::detail {

ngtcp2_duration QuicLink::silence_bound() const {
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

std::optional<ngtcp2_tstamp> QuicLink::lost_at(bool idle) const {
  if (conn_ == nullptr || phase_ == Phase::Closed) return std::nullopt;
  if (!server_completed()) {
    // The server cannot act on 1-RTT data before its handshake completes:
    // whatever waits here is safe to send again. Silence from the server
    // for the bound ends the connection; its own probes and handshake
    // retransmissions keep a live but lossy handshake going.
    if (idle) return std::nullopt;
    return last_rx_ + silence_bound();
  }
  if (ack_wait_since_) return *ack_wait_since_ + silence_bound();
  return std::nullopt;
}

bool QuicLink::presumed_dead(ngtcp2_duration window, ngtcp2_tstamp now) const {
  return !confirmed_ || now - last_rx_ > window;
}

bool QuicLink::usable(ngtcp2_tstamp now) const {
  if (phase_ == Phase::Closed) return false;
  if (conn_ == nullptr) return phase_ == Phase::Resolving;
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return false;
  // The server drops an idle connection silently (when its pings were
  // lost); stop short of its limit so that a request never lands on a
  // connection it already forgot.
  return phase_ != Phase::Established || now < last_rx_ + idle_timeout() / 10 * 9;
}

ngtcp2_duration QuicLink::idle_timeout() const {
  const auto* remote = conn_ != nullptr ? ngtcp2_conn_get_remote_transport_params(conn_) : nullptr;
  if (remote == nullptr || remote->max_idle_timeout == 0) return kIdleTimeout;
  return std::min(kIdleTimeout, remote->max_idle_timeout);
}

ngtcp2_duration QuicLink::keep_alive() const {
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

void QuicLink::apply_keep_alive() {
  if (conn_ != nullptr) ngtcp2_conn_set_keep_alive_timeout(conn_, keep_alive());
}

void QuicLink::note_answer_limit(std::chrono::nanoseconds limit) {
  if (limit < std::chrono::nanoseconds::zero() || (shortest_limit_ && limit >= *shortest_limit_)) return;
  shortest_limit_ = limit;
  apply_keep_alive();
}

std::uint64_t QuicLink::bytes_in_flight() const {
  ngtcp2_conn_stat stat;
  ngtcp2_conn_get_conn_stat(conn_, &stat);
  return stat.bytes_in_flight;
}

void QuicLink::note_sent(ngtcp2_tstamp now) {
  // Only ack-eliciting packets count as in flight.
  if (!ack_wait_since_ && conn_ != nullptr && bytes_in_flight() > 0) ack_wait_since_ = now;
}

void QuicLink::note_read(std::uint64_t in_flight_before, ngtcp2_tstamp now) {
  // Reading lowers the bytes in flight only by acknowledging packets (or
  // declaring earlier ones lost, which also takes an acknowledgement).
  const auto in_flight = bytes_in_flight();
  if (in_flight >= in_flight_before) return;
  ack_wait_since_ = in_flight > 0 ? std::optional(now) : std::nullopt;
}

}  // namespace vessa_http::detail
