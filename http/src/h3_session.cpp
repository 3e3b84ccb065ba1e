/*
 * Runs the HTTP/3 request side of one QUIC connection: exchanges wait in pending_ until
 * open_streams gives each a bidirectional stream, then sit in streams_ by stream id until settled,
 * after which they stay in closing_ until the stream closes. settle, settle_stream and fail_all
 * are the ways out, and cancel, retire and close lead into them. Requeueing returns unanswered
 * exchanges to the front of this queue or, through a posted hand_over, to the owner, since the
 * caller may be inside the library's packet processing. Everything runs on strand_; posted work
 * holds shared_from_this or checks owner_alive_.
 */
#include "h3_session.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <chrono>
#include "vessa/ascii.hpp"

namespace vessa_http::detail {
namespace {

// The field points into `name` and `value` without copying them, so both strings must outlive
// every use of it; the const_cast only meets the library's non-const field type.
nghttp3_nv make_nv(std::string_view name, std::string_view value) {
  return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP3_NV_FLAG_NONE};
}

// Expects an already lowercased name. Besides the connection-level fields HTTP/3 forbids, host and
// content-length are dropped because submit_request sets them itself: a caller's "Content-Length:
// 5" gives way to the body's real size.
bool connection_specific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "upgrade" || lower_name == "host" ||
         lower_name == "content-length" || lower_name == "te";
}

}  // namespace

// ---------------------------------------------------------------------------

H3Session::H3Session(Strand strand, H3Owner* owner, std::weak_ptr<void> owner_alive,
                     std::shared_ptr<TlsCredentials> credentials, Url target, H3Settings settings)
    : strand_(strand),
      owner_(owner),
      owner_alive_(std::move(owner_alive)),
      link_(strand, *this, std::move(credentials), std::move(target), settings.quic_trace) {}

// The HTTP/3 connection goes before the link's QUIC connection under it.
H3Session::~H3Session() { drop_http(); }

// weak_from_this is empty unless a shared_ptr already owns the session, as H3Pool's make_shared
// does before calling start.
void H3Session::start() { link_.start(weak_from_this()); }

void H3Session::submit(std::shared_ptr<Exchange> exchange) {
  // cancel finds this session through carrier, and note_acked compares it with this to tell
  // whether a closing exchange still belongs here.
  exchange->carrier = shared_from_this();
  link_.note_answer_limit(exchange->answer_limit());
  pending_.push_back(std::move(exchange));
  link_.after_io();
}

void H3Session::open_streams() {
  // Requests stay queued while there is no HTTP/3 connection, no live QUIC connection, or after
  // GOAWAY.
  if (http_ == nullptr || !link_.has_conn() || link_.closed() || goaway_) return;
  // Before the handshake completes a stream's data goes out as early data,
  // which anyone on the path can replay: the other requests wait for it
  // (established() opens them).
  const bool early = link_.phase() != QuicLink::Phase::Established;
  // Keeps queue order: with [A not replayable, B replayable] during early data, A stays first and
  // B gets a stream. A break for lack of credit leaves the rest in order.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (early && !(*it)->replayable) {
      ++it;
      continue;
    }
    int64_t sid = -1;
    if (!link_.open_bidi_stream(sid)) break;  // no stream credit: wait for MAX_STREAMS
    auto ex = std::move(*it);
    it = pending_.erase(it);
    // The exchange has left pending_ and is not yet in streams_, so settle only ends it.
    if (submit_request(ex, sid) != 0) {
      link_.shutdown_stream(sid, NGHTTP3_H3_INTERNAL_ERROR);
      settle(ex, Ending::failed(HttpError::other("cannot submit the HTTP/3 request")));
      continue;
    }
    ex->stream_id = sid;
    // note_acked reads this to decide whether an acknowledgement proves the 1-RTT path.
    ex->in_early_data = early;
    streams_[sid] = std::move(ex);
  }
}

int H3Session::submit_request(const std::shared_ptr<Exchange>& ex, std::int64_t stream_id) {
  // The reserve keeps every lowered string in place: a reallocation could move short strings and
  // leave earlier fields pointing at freed storage.
  std::vector<std::string> lowered;
  lowered.reserve(ex->headers.size());
  std::string content_length = std::to_string(ex->body.size());
  std::vector<nghttp3_nv> nva;
  // Five more than the headers: four pseudo-headers and content-length.
  nva.reserve(ex->headers.size() + 5);
  nva.push_back(make_nv(":method", "POST"));
  nva.push_back(make_nv(":scheme", "https"));
  nva.push_back(make_nv(":authority", ex->url.authority));
  nva.push_back(make_nv(":path", ex->url.path_and_query));
  for (const auto& [name, value] : ex->headers) {
    std::string lower = vessa_base::ascii_lowered(name);
    if (connection_specific(lower)) continue;
    lowered.push_back(std::move(lower));
    nva.push_back(make_nv(lowered.back(), value));
  }
  nva.push_back(make_nv("content-length", content_length));
  nghttp3_data_reader dr{body_reader()};
  // With no reader the library ends the stream after the headers, e.g. an empty body; the exchange
  // pointer becomes the stream's user data for the callbacks.
  return nghttp3_conn_submit_request(http_, stream_id, nva.data(), nva.size(), ex->body.empty() ? nullptr : &dr,
                                     ex.get());
}

void H3Session::cancel(const std::shared_ptr<Exchange>& exchange, Ending end) {
  if (end.failure && end.failure->kind == HttpError::Kind::ResponseTimeout &&
      liveness(now_ts(), exchange.get()) == Liveness::Retire) {
    // The next request must not go to a peer that has likely lost the
    // connection (crashed and restarted, or never confirmed the handshake).
    retired_ = true;
  }
  // The recorded id alone is no proof, as after a requeue it may name a stream now carrying
  // another exchange.
  auto it = streams_.find(exchange->stream_id);
  const bool on_stream = it != streams_.end() && it->second == exchange;
  const bool waiting = !on_stream && std::ranges::find(pending_, exchange) != pending_.end();
  settle(exchange, std::move(end));
  // settle has moved the exchange to closing_; the reset stops its stream and its further events.
  if (on_stream) reset_stream(exchange->stream_id);
  // Only an exchange this session still carried can free a retiring session.
  if (on_stream || waiting) maybe_finish_retired();
}

bool H3Session::idle() const { return pending_.empty() && streams_.empty(); }

void H3Session::stop_stream_later(std::int64_t stream_id) {
  // Not from inside the library's callbacks: resetting reenters it.
  asio::post(strand_, [self = shared_from_this(), stream_id] {
    // The stream may have closed meanwhile, or closing_ may have been cleared by a requeue.
    if (!self->closing_.contains(stream_id)) return;
    self->reset_stream(stream_id);
    self->maybe_finish_retired();
  });
}

void H3Session::reset_stream(std::int64_t stream_id) {
  if (!link_.has_conn() || link_.closed()) return;
  // The user data is cleared first, so later callbacks for the stream get no exchange.
  if (http_ != nullptr) nghttp3_conn_set_stream_user_data(http_, stream_id, nullptr);
  link_.shutdown_stream(stream_id, NGHTTP3_H3_REQUEST_CANCELLED);
  link_.after_io();
}

void H3Session::requeue_streams(std::int64_t first_id, Requeue where) {
  std::vector<std::shared_ptr<Exchange>> moved;
  // Only unanswered, unsettled streams from first_id on move: after GOAWAY with first_id 8,
  // streams 0 and 4 stay, 8 and 12 move, in stream order.
  for (auto it = streams_.lower_bound(first_id); it != streams_.end();) {
    auto ex = it->second;
    if (ex->head_done || ex->finished()) {
      ++it;
      continue;
    }
    if (where == Requeue::Elsewhere) detach_stream(it->first);
    ex->reset_response();
    moved.push_back(std::move(ex));
    it = streams_.erase(it);
  }
  // Here: the streams are void, so moved exchanges go ahead of never-sent ones.
  if (where == Requeue::Here) {
    // The library's streams are gone; what was answered or given up goes too.
    streams_.clear();
    closing_.clear();
    pending_.insert(pending_.begin(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    return;
  }

  for (auto& ex : pending_) moved.push_back(std::move(ex));
  pending_.clear();
  std::vector<std::shared_ptr<Exchange>> again;
  for (auto& ex : moved) {
    // resent allows one hand-over; a request declined a second time fails.
    if (ex->resent) {
      settle(ex, Ending::failed(
                     HttpError::other("connection closed by the server (GOAWAY)", {"the request was declined twice"})));
    } else {
      ex->resent = true;
      again.push_back(std::move(ex));
    }
  }
  hand_over(std::move(again), "connection closed by the server (GOAWAY)");
}

void H3Session::detach_stream(std::int64_t stream_id) {
  // The connection lives on: the stream is reset and no longer reports to
  // the exchange.
  auto it = streams_.find(stream_id);
  // The caller must erase the streams_ entry; closing_ keeps its own reference.
  if (it == streams_.end()) return;
  link_.shutdown_stream(stream_id, NGHTTP3_H3_REQUEST_CANCELLED);
  if (http_ != nullptr) nghttp3_conn_set_stream_user_data(http_, stream_id, nullptr);
  closing_[stream_id] = it->second;
}

void H3Session::hand_over(std::vector<std::shared_ptr<Exchange>> exchanges, const char* failure) {
  if (exchanges.empty()) return;
  // Posted: resubmitting may close this connection, which is inside the
  // library's packet processing now.
  asio::post(strand_, [owner = owner_, alive = owner_alive_, exchanges = std::move(exchanges), failure]() mutable {
    // owner and alive were captured when posting, so a detached owner or a destroyed pool makes
    // every exchange fail with `failure`.
    if (owner != nullptr && !alive.expired()) {
      owner->resubmit(std::move(exchanges));
      return;
    }
    for (auto& ex : exchanges) ex->settle(Ending::failed(HttpError::other(failure)));
  });
}

bool H3Session::accepts_new_requests() const { return liveness(now_ts()) == Liveness::Usable; }

void H3Session::retire() {
  retired_ = true;
  maybe_finish_retired();
}

void H3Session::maybe_finish_retired() {
  // The closed check keeps a closed link from being closed again.
  if (retired_ && idle() && !link_.closed()) close(HttpError::other("connection retired"));
}

void H3Session::close(HttpError why) { link_.terminate(std::move(why), true); }

// ---------------------------------------------------------------------------

void H3Session::settle(const std::shared_ptr<Exchange>& ex, Ending end) {
  if (auto it = std::ranges::find(pending_, ex); it != pending_.end()) {
    pending_.erase(it);
  } else if (auto sit = streams_.find(ex->stream_id); sit != streams_.end() && sit->second == ex) {
    // extract moves the map node into closing_ with the same key and pointer.
    closing_.insert(streams_.extract(sit));
  }
  ex->settle(std::move(end));
}

void H3Session::settle_stream(std::int64_t stream_id, Ending end) {
  auto it = streams_.find(stream_id);
  // A missing entry means the exchange was already settled, so a second event is a no-op.
  if (it == streams_.end()) return;
  auto ex = it->second;
  closing_.insert(streams_.extract(it));
  ex->settle(std::move(end));
}

void H3Session::fail_all(const HttpError& why) {
  // Both containers are emptied before any settle runs, so code reached from settle sees empty
  // ones; closing_ holds only settled exchanges and is left alone.
  auto pending = std::move(pending_);
  pending_.clear();
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& ex : pending) ex->settle(Ending::failed(why));
  for (auto& [id, ex] : streams) ex->settle(Ending::failed(why));
}

void H3Session::closed(const HttpError& why) {
  fail_all(why);
  // The owner drops its references only after every exchange has been failed.
  if (owner_ != nullptr) owner_->connection_closed(this);
}

}  // namespace vessa_http::detail
