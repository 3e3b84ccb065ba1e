// Whether the session takes and keeps requests, from its own state and its
// link's, and what happens to its requests when the link is lost.
// Everything here runs on the client's strand.
#include "h3_session.hpp"

namespace vessa_http::detail {

H3Session::Liveness H3Session::liveness(ngtcp2_tstamp now, const Exchange* timed_out) const {
  // The order matters: a timeout's evidence counts in any state, and a
  // session told to go away can still lose its link with requests on it.
  if (timed_out != nullptr) {
    // Nothing heard during the second half of the wait, though pings went
    // out several times in it (QuicLink::keep_alive()).
    auto wait = timed_out->sent_at ? timed_out->answer_limit() : timed_out->stall_timeout;
    if (link_.presumed_dead(static_cast<ngtcp2_duration>(wait.count()) / 2, now)) return Liveness::Retire;
  }
  if (auto at = lost_at(); at && now >= *at) return Liveness::Lost;
  if (goaway_ || retired_ || !link_.usable(now)) return Liveness::Unusable;
  return Liveness::Usable;
}

std::optional<ngtcp2_tstamp> H3Session::lost_at() const {
  // A retired session takes nothing new and only finishes what the server
  // holds: nothing left to move (and no deadline in the past to wake the
  // timer again and again).
  if (retired_) return std::nullopt;
  return link_.lost_at(idle());
}

void H3Session::timer_fired(ngtcp2_tstamp now) {
  if (liveness(now) == Liveness::Lost) leave_lost();
}

void H3Session::leave_lost() {
  const bool completed = link_.server_completed();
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

void H3Session::note_acked(std::int64_t stream_id) {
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
  if (!it->second->in_early_data) link_.note_one_rtt_acked();
}

}  // namespace vessa_http::detail
