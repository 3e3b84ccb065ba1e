#pragma once
// The QUIC layer of an HTTP/3 connection: the UDP socket, the TLS session,
// the handshake, the datagram pump and its timer, and what the link's state
// says about the peer. The HTTP/3 session above it (h3_session.hpp) owns
// the link and hears of it through QuicUser.
//
// File map: quic_link.cpp (resolving, attempts, closing), quic_setup.cpp
// (QUIC and TLS set-up, tickets, the handshake), quic_io.cpp (datagrams,
// sending, pacing, the timer), quic_errors.cpp (failures as errors),
// quic_liveness.cpp (loss, idle limits, keep-alive), quic_callbacks.cpp
// (ngtcp2 and GnuTLS callbacks).

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <asio/cancellation_signal.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tls_credentials.hpp"
#include "transport.hpp"
#include "vessa_http/name_lookup.hpp"

namespace vessa_http::detail {

// The largest datagram the connection sends or reads.
inline constexpr std::size_t kMaxDatagram = 65536;

// Monotonic time in ngtcp2's units.
inline ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// What the link hands up to the layer that owns it, and asks of it. Called
// on the strand, mostly from inside ngtcp2's packet processing; an int
// result is 0 when handled, anything else fails the connection.
class QuicUser {
 public:
  // The application's streams can open (keys for early data or 1-RTT).
  virtual int start_application() = 0;
  // The handshake completed; `early_data_rejected`: what went as early data
  // is void and the application starts afresh.
  virtual int established(bool early_data_rejected) = 0;
  // Every stream is void: a new attempt (another address) begins, or the
  // server refused the early data.
  virtual void streams_voided() = 0;
  virtual int stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data,
                          std::size_t len) = 0;
  virtual int stream_closed(std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code) = 0;
  virtual int stream_reset(std::int64_t stream_id, std::uint64_t app_error_code) = 0;
  virtual int stream_acked(std::int64_t stream_id, std::uint64_t datalen) = 0;
  virtual int stop_sending(std::int64_t stream_id) = 0;
  virtual int stream_credit(std::int64_t stream_id) = 0;
  // Streams can open: new ones, or more under MAX_STREAMS.
  virtual void open_streams() = 0;
  // The next stream data to send, as the library's vectors (0 when none; a
  // negative result: the user failed the connection).
  virtual std::ptrdiff_t outgoing(std::int64_t& stream_id, bool& fin, ngtcp2_vec* vec, std::size_t veccnt) = 0;
  virtual void stream_blocked(std::int64_t stream_id) = 0;
  virtual void stream_write_shut(std::int64_t stream_id) = 0;
  // `datalen` bytes of the stream went into a packet (`whole`: its last);
  // false when the user failed the connection.
  virtual bool written(std::int64_t stream_id, std::size_t datalen, bool whole) = 0;
  // A batch of datagrams was read.
  virtual void batch_read() = 0;
  // Something waits to be sent on a new stream.
  virtual bool has_queued() const = 0;
  // When the link counts as lost; empty while it is not watched.
  virtual std::optional<ngtcp2_tstamp> lost_at() const = 0;
  virtual void timer_fired(ngtcp2_tstamp now) = 0;
  virtual void closed(const HttpError& why) = 0;
  // The owner's counters; null once it is gone (no tickets are kept then).
  virtual Transport::Stats* stats() = 0;

 protected:
  ~QuicUser() = default;
};

// One QUIC connection to one server. Lives on the client's strand, inside
// its user; every pending asynchronous operation holds the anchor given to
// start().
class QuicLink {
 public:
  enum class Phase { Resolving, Handshaking, Established, Closed };

  QuicLink(Strand strand, QuicUser& user, std::shared_ptr<TlsCredentials> credentials, Url target, bool quic_trace);
  ~QuicLink();
  QuicLink(const QuicLink&) = delete;
  QuicLink& operator=(const QuicLink&) = delete;

  void start(std::weak_ptr<void> anchor);
  // Sends what is ready and re-arms the timer; nothing from inside a read.
  void after_io();
  // Closes (with CONNECTION_CLOSE when `send_close`), then tells the user.
  void terminate(HttpError why, bool send_close);

  Phase phase() const { return phase_; }
  bool closed() const { return phase_ == Phase::Closed; }
  bool has_conn() const { return conn_ != nullptr; }
  // Inside a batch of datagrams.
  bool in_io() const { return in_io_; }
  const SocketAddr& peer() const { return peer_; }

  // Streams, for the layer above.
  bool open_bidi_stream(std::int64_t& stream_id);
  bool open_uni_stream(std::int64_t& stream_id);
  std::uint64_t uni_streams_left() const { return ngtcp2_conn_get_max_local_streams_uni(conn_); }
  bool is_local_stream(std::int64_t stream_id) const { return ngtcp2_conn_is_local_stream(conn_, stream_id); }
  void shutdown_stream(std::int64_t stream_id, std::uint64_t app_error_code);
  int shutdown_stream_read(std::int64_t stream_id, std::uint64_t app_error_code);
  int shutdown_stream_write(std::int64_t stream_id, std::uint64_t app_error_code);
  // Returns received bytes of the stream to the flow-control windows.
  void consume(std::int64_t stream_id, std::size_t n);
  void extend_max_offset(std::size_t n) { ngtcp2_conn_extend_max_offset(conn_, n); }
  void extend_max_streams_uni(std::size_t n) { ngtcp2_conn_extend_max_streams_uni(conn_, n); }

  // Liveness (quic_liveness.cpp). The server showed that it completed the
  // handshake: HANDSHAKE_DONE, or an acknowledgement of 1-RTT data.
  bool server_completed() const { return confirmed_ || one_rtt_acked_; }
  void note_one_rtt_acked() { one_rtt_acked_ = true; }
  // When the link counts as lost if nothing changes before then; `idle`:
  // nothing waits on it.
  std::optional<ngtcp2_tstamp> lost_at(bool idle) const;
  // Nothing heard for `window` after a wait ran out, or a handshake the
  // server never confirmed: likely dead.
  bool presumed_dead(ngtcp2_duration window, ngtcp2_tstamp now) const;
  // Not closed, closing or draining, and (once established) short of the
  // server's idle limit.
  bool usable(ngtcp2_tstamp now) const;
  // A request that waits at most `limit` for its answer arrived.
  void note_answer_limit(std::chrono::nanoseconds limit);

 private:
  // The library's callbacks (quic_callbacks.cpp).
  struct Callbacks;
  static ngtcp2_callbacks callbacks();
  static void watch_tickets(gnutls_session_t tls);

  void on_resolved(LookupResult found);
  void connect_next();
  std::optional<HttpError> setup_quic();
  std::optional<HttpError> setup_tls();
  std::string ticket_key() const;
  int on_handshake_completed();
  int on_rx_key(ngtcp2_crypto_level level);
  void on_ticket();

  void read_loop();
  // Reads what the socket holds; a receive failure is returned.
  std::optional<asio::error_code> drain_socket(std::size_t& received);
  void on_datagram(const std::uint8_t* data, std::size_t len);
  void on_socket_error(const asio::error_code& ec);
  void flush();
  bool send_datagram(const std::uint8_t* data, std::size_t len);
  void wait_writable();
  void arm_timer();
  void on_timer();
  // after_io for what a read left to do.
  void after_read(std::size_t datagrams);

  void handle_ngtcp2_error(int rv);
  HttpError crypto_failure() const;

  ngtcp2_duration silence_bound() const;
  // The idle timeout both ends agreed on: ours until the server's is known.
  ngtcp2_duration idle_timeout() const;
  // The keep-alive (ping) interval for what the link knows now; the
  // library gets it at set-up, when the handshake completes (the server's
  // idle timeout is known then), and when a request with a shorter answer
  // limit arrives.
  ngtcp2_duration keep_alive() const;
  void apply_keep_alive();
  std::uint64_t bytes_in_flight() const;
  void note_sent(ngtcp2_tstamp now);
  void note_read(std::uint64_t in_flight_before, ngtcp2_tstamp now);

  static constexpr ngtcp2_duration kIdleTimeout = 600 * NGTCP2_SECONDS;
  static constexpr ngtcp2_duration kKeepAlive = 15 * NGTCP2_SECONDS;

  Strand strand_;
  QuicUser& user_;
  std::weak_ptr<void> anchor_;
  std::shared_ptr<TlsCredentials> credentials_;
  Url target_;
  bool quic_trace_;
  // Ends a lookup still running when the link closes.
  asio::cancellation_signal stop_lookup_;
  asio::ip::udp::socket socket_;
  asio::steady_timer timer_;
  std::vector<asio::ip::udp::endpoint> endpoints_;
  std::size_t endpoint_index_ = 0;
  asio::ip::udp::endpoint local_, remote_;
  SocketAddr peer_;

  ngtcp2_crypto_conn_ref conn_ref_{};
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;

  Phase phase_ = Phase::Resolving;
  bool early_data_ = false;
  bool confirmed_ = false;
  bool one_rtt_acked_ = false;
  bool stateless_reset_ = false;
  bool in_io_ = false;
  // The last flush stopped for pacing: the timer must keep its exact time.
  bool paced_ = false;
  ngtcp2_tstamp last_rx_ = 0;
  // Since when ack-eliciting packets wait with no acknowledgement arriving;
  // empty while nothing is in flight.
  std::optional<ngtcp2_tstamp> ack_wait_since_;
  // The shortest answer limit of the requests the link carried.
  std::optional<std::chrono::nanoseconds> shortest_limit_;
  std::optional<std::chrono::steady_clock::time_point> armed_for_;

  std::vector<std::uint8_t> rx_buf_;
  std::vector<std::uint8_t> tx_buf_;
  std::vector<std::uint8_t> blocked_tx_;
  bool write_waiting_ = false;
};

}  // namespace vessa_http::detail
