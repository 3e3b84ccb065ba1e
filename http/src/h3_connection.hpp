#pragma once

#include <gnutls/gnutls.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange.hpp"
#include "tls_credentials.hpp"
#include "transport.hpp"

namespace vessa_http::detail {

// What a later connection to the same server needs for resumption and
// early data: the TLS session and the server's transport parameters.
struct Ticket {
  std::vector<std::uint8_t> session;
  std::vector<std::uint8_t> transport_params;
};

class H3Connection;

class H3Owner {
 public:
  virtual ~H3Owner() = default;
  virtual void connection_closed(H3Connection* conn) = 0;
  virtual void store_ticket(const std::string& server_key, Ticket ticket) = 0;
  virtual const Ticket* find_ticket(const std::string& server_key) = 0;
  // An exchange the server will not process (after GOAWAY) goes elsewhere.
  virtual void resubmit(std::shared_ptr<Exchange> exchange) = 0;
  virtual Transport::Stats& stats() = 0;
};

// One QUIC connection carrying HTTP/3 to one server. Lives on the client's
// strand; every pending asynchronous operation holds a reference to it.
class H3Connection : public std::enable_shared_from_this<H3Connection> {
 public:
  H3Connection(Strand strand, H3Owner* owner, std::shared_ptr<TlsCredentials> credentials, Url target);
  ~H3Connection();
  H3Connection(const H3Connection&) = delete;
  H3Connection& operator=(const H3Connection&) = delete;

  void start();
  void submit(std::shared_ptr<Exchange> exchange);
  void cancel(const std::shared_ptr<Exchange>& exchange, HttpError why);
  // False once the connection must not take new requests: closed, closing,
  // draining, told to go away, or idle past its timeout.
  bool accepts_new_requests() const;
  bool idle() const { return pending_.empty() && streams_.empty(); }
  // Stops taking requests; closes once the requests in flight are done.
  void retire();
  // Closes now, failing whatever is in flight.
  void close(HttpError why);
  void detach_owner() { owner_ = nullptr; }

 private:
  // ngtcp2 / nghttp3 / GnuTLS callbacks reach the object through these.
  friend struct H3Callbacks;

  void on_resolved(const asio::error_code& ec, asio::ip::udp::resolver::results_type results);
  void connect_next();
  std::optional<HttpError> setup_quic();
  std::optional<HttpError> setup_tls();
  int setup_http();
  void open_streams();
  int submit_request(const std::shared_ptr<Exchange>& ex, std::int64_t stream_id);

  void read_loop();
  void notify_heads();
  void on_datagram(const std::uint8_t* data, std::size_t len);
  void on_socket_error(const asio::error_code& ec);
  void flush();
  bool send_datagram(const std::uint8_t* data, std::size_t len);
  void wait_writable();
  void arm_timer();
  void on_timer();
  void after_io();

  void terminate(HttpError why, bool send_close);
  void handle_ngtcp2_error(int rv);
  HttpError crypto_failure() const;
  void fail_all(const HttpError& why);
  void maybe_finish_retired();

  // Callback bodies.
  int on_handshake_completed();
  void on_early_data_rejected();
  int on_recv_stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data, std::size_t len);
  int on_stream_close(std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code);
  int on_stream_reset(std::int64_t stream_id, std::uint64_t app_error_code);
  void on_ticket();

  Strand strand_;
  H3Owner* owner_;
  std::shared_ptr<TlsCredentials> credentials_;
  Url target_;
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
  bool goaway_ = false;
  bool retired_ = false;
  bool in_io_ = false;
  ngtcp2_tstamp last_rx_ = 0;
  std::optional<std::chrono::steady_clock::time_point> armed_for_;

  std::deque<std::shared_ptr<Exchange>> pending_;
  std::map<std::int64_t, std::shared_ptr<Exchange>> streams_;
  // Heads seen in the current batch of datagrams, reported at its end.
  std::vector<std::shared_ptr<Exchange>> heads_ready_;

  std::vector<std::uint8_t> rx_buf_;
  std::vector<std::uint8_t> tx_buf_;
  std::vector<std::uint8_t> blocked_tx_;
  bool write_waiting_ = false;
};

std::string h3_error_name(std::uint64_t code);

}  // namespace vessa_http::detail
