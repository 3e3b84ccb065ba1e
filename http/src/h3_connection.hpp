#pragma once

#include <gnutls/gnutls.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange.hpp"
#include "tls_credentials.hpp"
#include "transport.hpp"

namespace vessa_http::detail {

class H3Connection;

// The largest datagram the connection sends or reads.
inline constexpr std::size_t kMaxDatagram = 65536;

// The largest response header (or trailer) section taken, counted as HTTP/3
// counts it (names, values and 32 bytes per field) and announced in
// SETTINGS: within the limits HTTP/3 servers set for requests, far beyond
// any legitimate answer of the service.
inline constexpr std::size_t kMaxFieldSection = 64 * 1024;

class H3Owner {
 public:
  virtual ~H3Owner() = default;
  virtual void connection_closed(H3Connection* conn) = 0;
  // Exchanges the server will not process (after GOAWAY) go elsewhere.
  virtual void resubmit(std::vector<std::shared_ptr<Exchange>> exchanges) = 0;
  virtual Transport::Stats& stats() = 0;
};

// What a connection takes from its client's options.
struct H3Settings {
  bool quic_trace = false;
};

// One QUIC connection carrying HTTP/3 to one server. Lives on the client's
// strand; every pending asynchronous operation holds a reference to it.
class H3Connection : public std::enable_shared_from_this<H3Connection> {
 public:
  // `owner_alive` expires with the owner; work posted for the owner checks
  // it.
  H3Connection(Strand strand, H3Owner* owner, std::weak_ptr<void> owner_alive,
               std::shared_ptr<TlsCredentials> credentials, Url target, H3Settings settings);
  ~H3Connection();
  H3Connection(const H3Connection&) = delete;
  H3Connection& operator=(const H3Connection&) = delete;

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
  // ngtcp2 / nghttp3 / GnuTLS callbacks reach the object through these
  // (h3_callbacks.cpp); set-up is in h3_setup.cpp, requests, requeueing
  // and settling in h3_connection.cpp, QUIC stream and HTTP/3 events in
  // h3_stream_events.cpp, datagrams and timers in h3_io.cpp, the mapping of
  // failures to errors in h3_errors.cpp, telling a lost connection from a
  // slow one in h3_liveness.cpp.
  friend struct H3Callbacks;

  void on_resolved(const asio::error_code& ec, asio::ip::udp::resolver::results_type results);
  void connect_next();
  std::optional<HttpError> setup_quic();
  std::optional<HttpError> setup_tls();
  int setup_http();
  void open_streams();
  int submit_request(const std::shared_ptr<Exchange>& ex, std::int64_t stream_id);

  void read_loop();
  // Reads what the socket holds; a receive failure is returned.
  std::optional<asio::error_code> drain_socket(std::size_t& received);
  void notify_heads();
  void on_datagram(const std::uint8_t* data, std::size_t len);
  void on_socket_error(const asio::error_code& ec);
  void flush();
  bool send_datagram(const std::uint8_t* data, std::size_t len);
  void wait_writable();
  void arm_timer();
  void on_timer();
  void after_io();
  // after_io for what a read left to do.
  void after_read(std::size_t datagrams);

  void terminate(HttpError why, bool send_close);
  void request_written(std::int64_t stream_id, std::size_t datalen, bool whole);
  // A timed-out exchange on a connection that never heard from the peer
  // since, or whose handshake the server never confirmed: likely dead.
  bool presumed_dead(const Exchange& ex, ngtcp2_tstamp now) const;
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

  // Liveness (h3_liveness.cpp). The server showed that it completed the
  // handshake: HANDSHAKE_DONE, or an acknowledgement of 1-RTT data.
  bool server_completed() const { return confirmed_ || one_rtt_acked_; }
  ngtcp2_duration silence_bound() const;
  // When the connection counts as lost if nothing changes before then.
  std::optional<ngtcp2_tstamp> lost_at() const;
  // What the connection's state says at `now` about taking and keeping
  // requests; the one place that decides it. `timed_out`, an exchange
  // whose answer did not come in time, is evidence of its own.
  enum class Liveness {
    Usable,    // takes new requests
    Unusable,  // takes none: closed, closing, draining, told to go away,
               // retired, or idle past the server's limit
    Retire,    // presumed dead after a timeout: take none, finish the rest
    Lost,      // presumed lost: what the server may not have seen goes
               // elsewhere
  };
  Liveness liveness(ngtcp2_tstamp now, const Exchange* timed_out = nullptr) const;
  // The idle timeout both ends agreed on: ours until the server's is known.
  ngtcp2_duration idle_timeout() const;
  // The keep-alive (ping) interval for what the connection knows now; the
  // library gets it at set-up, when the handshake completes (the server's
  // idle timeout is known then), and when a request with a shorter answer
  // limit arrives.
  ngtcp2_duration keep_alive() const;
  void apply_keep_alive();
  void check_liveness(ngtcp2_tstamp now);
  // Retires a lost connection and sends its requests elsewhere (those the
  // server may not have seen).
  void leave_lost();
  void note_acked(std::int64_t stream_id);
  std::uint64_t bytes_in_flight() const;
  void note_sent(ngtcp2_tstamp now);
  void note_read(std::uint64_t in_flight_before, ngtcp2_tstamp now);
  // Every exchange on this connection ends through here, once: it leaves
  // pending_ or streams_ (for closing_ while its stream is open), so that
  // later events of its stream find nothing to settle.
  void settle(const std::shared_ptr<Exchange>& ex, Ending end);
  // The exchange on the stream, if it has not been settled yet.
  void settle_stream(std::int64_t stream_id, Ending end);
  // Resets the stream once the library has returned.
  void stop_stream_later(std::int64_t stream_id);
  std::string ticket_key() const;
  void handle_ngtcp2_error(int rv);
  HttpError crypto_failure() const;
  void fail_all(const HttpError& why);
  void maybe_finish_retired();

  // Callback bodies.
  int on_handshake_completed();
  void on_handshake_confirmed() { confirmed_ = true; }
  void on_early_data_rejected();
  void on_ticket();
  // Stream and HTTP/3 events (h3_stream_events.cpp); an int result is the
  // library's error code, 0 when handled.
  int on_recv_stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data, std::size_t len);
  int on_stream_close(std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code);
  int on_stream_reset(std::int64_t stream_id, std::uint64_t app_error_code);
  int on_acked(std::int64_t stream_id, std::uint64_t datalen);
  int on_stop_sending(std::int64_t stream_id);
  int on_stream_credit(std::int64_t stream_id);
  int on_rx_key(ngtcp2_crypto_level level);
  void on_stateless_reset();
  void on_h3_stream_close(std::int64_t stream_id, std::uint64_t app_error_code);
  // Returns received bytes to the flow-control windows.
  void consume(std::int64_t stream_id, std::size_t n);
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

  static constexpr ngtcp2_duration kIdleTimeout = 600 * NGTCP2_SECONDS;
  static constexpr ngtcp2_duration kKeepAlive = 15 * NGTCP2_SECONDS;

  Strand strand_;
  H3Owner* owner_;
  std::weak_ptr<void> owner_alive_;
  std::shared_ptr<TlsCredentials> credentials_;
  Url target_;
  H3Settings settings_;
  asio::ip::udp::resolver resolver_;
  asio::ip::udp::socket socket_;
  asio::steady_timer timer_;
  std::vector<asio::ip::udp::endpoint> endpoints_;
  std::size_t endpoint_index_ = 0;
  asio::ip::udp::endpoint local_, remote_;
  SocketAddr peer_;

  ngtcp2_crypto_conn_ref conn_ref_{};
  ngtcp2_conn* conn_ = nullptr;
  nghttp3_conn* http_ = nullptr;
  gnutls_session_t tls_ = nullptr;

  enum class Phase { Resolving, Handshaking, Established, Closed };
  Phase phase_ = Phase::Resolving;
  bool early_data_ = false;
  bool confirmed_ = false;
  bool one_rtt_acked_ = false;
  bool stateless_reset_ = false;
  bool goaway_ = false;
  bool retired_ = false;
  bool in_io_ = false;
  // The last flush stopped for pacing: the timer must keep its exact time.
  bool paced_ = false;
  ngtcp2_tstamp last_rx_ = 0;
  // Since when ack-eliciting packets wait with no acknowledgement arriving;
  // empty while nothing is in flight.
  std::optional<ngtcp2_tstamp> ack_wait_since_;
  // The shortest answer limit of the requests this connection took.
  std::optional<std::chrono::nanoseconds> shortest_limit_;
  std::optional<std::chrono::steady_clock::time_point> armed_for_;

  std::deque<std::shared_ptr<Exchange>> pending_;
  // Open streams whose exchange has not been settled.
  std::map<std::int64_t, std::shared_ptr<Exchange>> streams_;
  // Open streams whose exchange was settled or sent elsewhere: kept until
  // the stream closes, as the library may still read the request body.
  std::map<std::int64_t, std::shared_ptr<Exchange>> closing_;
  // Heads seen in the current batch of datagrams, reported at its end.
  std::vector<std::shared_ptr<Exchange>> heads_ready_;

  std::vector<std::uint8_t> rx_buf_;
  std::vector<std::uint8_t> tx_buf_;
  std::vector<std::uint8_t> blocked_tx_;
  bool write_waiting_ = false;
};

std::string h3_error_name(std::uint64_t code);
// "Remote reset: <name>", with the code as data.
HttpError remote_reset(std::uint64_t app_error_code);
// A stream closed with an HTTP/3 code: complete on H3_NO_ERROR, else reset.
Ending closed_with(std::uint64_t app_error_code);

// Monotonic time in ngtcp2's units.
inline ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The C libraries' callbacks, forwarding to the connection
// (h3_callbacks.cpp).
ngtcp2_conn* h3_get_conn(ngtcp2_crypto_conn_ref* ref);
ngtcp2_callbacks h3_quic_callbacks();
nghttp3_callbacks h3_http_callbacks();
nghttp3_read_data_callback h3_body_reader();
void h3_watch_tickets(gnutls_session_t tls);

}  // namespace vessa_http::detail
