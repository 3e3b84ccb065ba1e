#pragma once
// The HTTP/3 layer of a connection: the nghttp3 connection over a QUIC link
// (quic_link.hpp), the requests waiting and on streams, and how each one
// ends.
//
// File map: h3_session.cpp (requests, requeueing, settling, closing),
// h3_session_setup.cpp (the HTTP/3 connection, and what the link reports
// of its set-up and of sending), h3_stream_events.cpp (QUIC stream and
// HTTP/3 events), h3_session_liveness.cpp (whether the session takes and
// keeps requests), h3_callbacks.cpp (nghttp3 callbacks), h3_errors.cpp
// (HTTP/3 codes as errors).

#include <nghttp3/nghttp3.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "exchange.hpp"
#include "quic_link.hpp"
#include "tls_credentials.hpp"
#include "transport.hpp"

namespace vessa_http::detail {

class H3Session;

// The largest response header (or trailer) section taken, counted as HTTP/3
// counts it (names, values and 32 bytes per field) and announced in
// SETTINGS: within the limits HTTP/3 servers set for requests, far beyond
// any legitimate answer of the service.
inline constexpr std::size_t kMaxFieldSection = 64 * 1024;

class H3Owner {
 public:
  virtual ~H3Owner() = default;
  virtual void connection_closed(H3Session* session) = 0;
  // Exchanges the server will not process (after GOAWAY) go elsewhere.
  virtual void resubmit(std::vector<std::shared_ptr<Exchange>> exchanges) = 0;
  virtual Transport::Stats& stats() = 0;
};

// What a connection takes from its client's options.
struct H3Settings {
  bool quic_trace = false;
};

// One HTTP/3 connection to one server. Lives on the client's strand; every
// pending asynchronous operation holds a reference to it.
class H3Session : public std::enable_shared_from_this<H3Session>, private QuicUser {
 public:
  // `owner_alive` expires with the owner; work posted for the owner checks
  // it.
  H3Session(Strand strand, H3Owner* owner, std::weak_ptr<void> owner_alive,
            std::shared_ptr<TlsCredentials> credentials, Url target, H3Settings settings);
  ~H3Session();
  H3Session(const H3Session&) = delete;
  H3Session& operator=(const H3Session&) = delete;

  void start();
  void submit(std::shared_ptr<Exchange> exchange);
  void cancel(const std::shared_ptr<Exchange>& exchange, Ending end);
  // False once the connection must not take new requests (liveness()).
  bool accepts_new_requests() const;
  // Nothing waits for an answer (cancelled streams may still be open).
  bool idle() const;
  // Stops taking requests; closes once the requests in flight are done.
  void retire();
  // Closes now, failing whatever is in flight.
  void close(HttpError why);
  void detach_owner() { owner_ = nullptr; }

 private:
  // The library's callbacks (h3_callbacks.cpp).
  struct Callbacks;
  static nghttp3_callbacks callbacks();
  static nghttp3_read_data_callback body_reader();

  // What the link reports and asks (QuicUser).
  int start_application() override;
  int established(bool early_data_rejected) override;
  void streams_voided() override;
  int stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data, std::size_t len) override;
  int stream_closed(std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code) override;
  int stream_reset(std::int64_t stream_id, std::uint64_t app_error_code) override;
  int stream_acked(std::int64_t stream_id, std::uint64_t datalen) override;
  int stop_sending(std::int64_t stream_id) override;
  int stream_credit(std::int64_t stream_id) override;
  void open_streams() override;
  std::ptrdiff_t outgoing(std::int64_t& stream_id, bool& fin, ngtcp2_vec* vec, std::size_t veccnt) override;
  void stream_blocked(std::int64_t stream_id) override;
  void stream_write_shut(std::int64_t stream_id) override;
  bool written(std::int64_t stream_id, std::size_t datalen, bool whole) override;
  void batch_read() override;
  bool has_queued() const override { return !pending_.empty(); }
  std::optional<ngtcp2_tstamp> lost_at() const override;
  void timer_fired(ngtcp2_tstamp now) override;
  void closed(const HttpError& why) override;
  Transport::Stats* stats() override { return owner_ != nullptr ? &owner_->stats() : nullptr; }

  // Drops the HTTP/3 connection: its streams are void.
  void drop_http();
  int submit_request(const std::shared_ptr<Exchange>& ex, std::int64_t stream_id);
  // Every resend goes through here. The unanswered exchanges on streams
  // from `first_id` on return to their unsent state, and go to the front of
  // this connection's queue (Here: its streams are void, after a failed
  // address or refused early data), or to another connection, once each
  // (Elsewhere: after GOAWAY, with whatever still waits here).
  enum class Requeue { Here, Elsewhere };
  void requeue_streams(std::int64_t first_id, Requeue where);
  // Resets the stream of an exchange that goes elsewhere; the exchange is
  // kept until the stream closes, as the library may still read its body.
  void detach_stream(std::int64_t stream_id);
  // Resets the stream of an exchange that was settled, and reports nothing
  // more of it to the exchange.
  void reset_stream(std::int64_t stream_id);
  // Gives exchanges to the owner to start again (posted: this connection
  // may be inside the library now); they fail with `failure` if the owner
  // is gone.
  void hand_over(std::vector<std::shared_ptr<Exchange>> exchanges, const char* failure);
  // Every exchange on this connection ends through here, once: it leaves
  // pending_ or streams_ (for closing_ while its stream is open), so that
  // later events of its stream find nothing to settle.
  void settle(const std::shared_ptr<Exchange>& ex, Ending end);
  // The exchange on the stream, if it has not been settled yet.
  void settle_stream(std::int64_t stream_id, Ending end);
  // Resets the stream once the library has returned.
  void stop_stream_later(std::int64_t stream_id);
  void fail_all(const HttpError& why);
  void maybe_finish_retired();

  // Liveness (h3_session_liveness.cpp): what the session's and its link's
  // state say at `now` about taking and keeping requests; the one place
  // that decides it. `timed_out`, an exchange whose answer did not come in
  // time, is evidence of its own.
  enum class Liveness {
    Usable,    // takes new requests
    Unusable,  // takes none: closed, closing, draining, told to go away,
               // retired, or idle past the server's limit
    Retire,    // presumed dead after a timeout: take none, finish the rest
    Lost,      // presumed lost: what the server may not have seen goes
               // elsewhere
  };
  Liveness liveness(ngtcp2_tstamp now, const Exchange* timed_out = nullptr) const;
  // Retires a session whose link is lost and sends its requests elsewhere
  // (those the server may not have seen).
  void leave_lost();
  void note_acked(std::int64_t stream_id);

  // HTTP/3 events (h3_stream_events.cpp).
  void on_h3_stream_close(std::int64_t stream_id, std::uint64_t app_error_code);
  void on_response_data(std::int64_t stream_id, Exchange* ex, const std::uint8_t* data, std::size_t len);
  void on_begin_headers(Exchange* ex);
  void on_header(std::int64_t stream_id, Exchange* ex, std::int32_t token, std::string_view name,
                 std::string_view value);
  void on_begin_trailers(Exchange* ex);
  void on_trailer(std::int64_t stream_id, Exchange* ex, std::string_view name, std::string_view value);
  // False, and the exchange failed, once its field section is past
  // kMaxFieldSection.
  bool within_field_limit(std::int64_t stream_id, Exchange& ex, std::string_view name, std::string_view value,
                          const char* section);
  // The library's verdict `rv` on `len` bytes of the stream: a malformed
  // response fails its own request only; 0 when so handled.
  int on_read_failure(std::int64_t stream_id, int rv, std::size_t len);
  // Fails the exchange of a response that broke the rules, and reads no
  // more of its stream. Safe inside the library's callbacks.
  void reject_response(std::int64_t stream_id, Exchange* ex, HttpError why, std::uint64_t app_error_code);
  void on_end_headers(std::int64_t stream_id, Exchange* ex);
  int on_h3_stop_sending(std::int64_t stream_id, std::uint64_t app_error_code);
  int on_h3_reset_stream(std::int64_t stream_id, std::uint64_t app_error_code);
  void on_goaway(std::int64_t first_unprocessed);
  static nghttp3_ssize request_body(Exchange* ex, nghttp3_vec* vec, std::size_t veccnt);

  Strand strand_;
  H3Owner* owner_;
  std::weak_ptr<void> owner_alive_;
  QuicLink link_;
  nghttp3_conn* http_ = nullptr;

  bool goaway_ = false;
  bool retired_ = false;

  std::deque<std::shared_ptr<Exchange>> pending_;
  // Open streams whose exchange has not been settled.
  std::map<std::int64_t, std::shared_ptr<Exchange>> streams_;
  // Open streams whose exchange was settled or sent elsewhere: kept until
  // the stream closes, as the library may still read the request body.
  std::map<std::int64_t, std::shared_ptr<Exchange>> closing_;
  // Heads seen in the current batch of datagrams, reported at its end.
  std::vector<std::shared_ptr<Exchange>> heads_ready_;
};

}  // namespace vessa_http::detail
