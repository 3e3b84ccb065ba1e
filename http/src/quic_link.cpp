// Resolving the server, one attempt per address, the streams the layer
// above asks for, and closing.
#include <nghttp3/nghttp3.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <exception>

#include "quic_link.hpp"

namespace vessa_http::detail {
namespace {

SocketAddr to_socket_addr(const asio::ip::udp::endpoint& ep) {
  return SocketAddr{ep.address(), ep.port()};
}

}  // namespace

QuicLink::QuicLink(Strand strand, QuicUser& user, std::shared_ptr<TlsCredentials> credentials, Url target,
                   bool quic_trace)
    : strand_(strand),
      user_(user),
      credentials_(std::move(credentials)),
      target_(std::move(target)),
      quic_trace_(quic_trace),
      socket_(strand),
      timer_(strand),
      rx_buf_(kMaxDatagram),
      tx_buf_(kMaxDatagram) {
  // get_conn reads conn_ at each call, so the crypto layer reaches the connection of the current
  // attempt even after connect_next has replaced it.
  conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicLink*>(ref->user_data)->conn_; };
  conn_ref_.user_data = this;
}

QuicLink::~QuicLink() {
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (tls_ != nullptr) gnutls_deinit(tls_);
}

// A literal IP address skips the lookup and is the only endpoint. The lookup's handler holds the
// anchor, keeping the owner alive until it runs; terminate cancels the lookup through
// stop_lookup_, and on_resolved then finds the link closed.
void QuicLink::start(std::weak_ptr<void> anchor) {
  anchor_ = std::move(anchor);
  if (auto* stats = user_.stats()) stats->connections_opened++;
  asio::error_code ec;
  auto addr = asio::ip::make_address(target_.host, ec);
  if (!ec) {
    endpoints_.emplace_back(addr, target_.port);
    connect_next();
    return;
  }
  asio::co_spawn(strand_, lookup(strand_, target_.host, std::to_string(target_.port)),
                 asio::bind_cancellation_slot(stop_lookup_.slot(),
                                              [this, anchor = anchor_.lock()](std::exception_ptr, LookupResult found) {
                                                on_resolved(std::move(found));
                                              }));
}

// Addresses are tried in the resolver's order, starting from endpoint_index_ 0. A failed lookup
// and an empty answer both end the link as connect errors.
void QuicLink::on_resolved(LookupResult found) {
  if (phase_ == Phase::Closed) return;
  if (!found) {
    terminate(HttpError::connect("failed to resolve " + target_.host, {found.error().message()}), false);
    return;
  }
  for (const auto& r : *found) endpoints_.push_back(r.endpoint());
  if (endpoints_.empty()) {
    terminate(HttpError::connect("failed to resolve " + target_.host, {"no addresses"}), false);
    return;
  }
  connect_next();
}

void QuicLink::connect_next() {
  // A fresh attempt: drop the state of a previous address.
  user_.streams_voided();
  if (conn_ != nullptr) { ngtcp2_conn_del(conn_); conn_ = nullptr; }
  if (tls_ != nullptr) { gnutls_deinit(tls_); tls_ = nullptr; }
  early_data_ = false;
  one_rtt_acked_ = false;
  ack_wait_since_.reset();
  // The silence that counts against a handshake starts now.
  last_rx_ = now_ts();
  blocked_tx_.clear();
  asio::error_code ec;
  if (socket_.is_open()) socket_.close(ec);

  // endpoint_index_ is in range here: start and on_resolved arrive with at least one endpoint at
  // index 0, and on_socket_error advances only when a next one exists.
  remote_ = endpoints_[endpoint_index_];
  peer_ = to_socket_addr(remote_);
  socket_.open(remote_.protocol(), ec);
  // Connected, so that an ICMP port unreachable comes back as an error on
  // the socket instead of silence.
  if (!ec) socket_.connect(remote_, ec);
  if (!ec) socket_.non_blocking(true, ec);
  if (!ec) local_ = socket_.local_endpoint(ec);
  // A failure in any of the four socket steps ends the link; it does not move on to the next
  // address.
  if (ec) {
    terminate(HttpError::connect("cannot open a UDP socket to " + peer_.to_string(), {ec.message()}), false);
    return;
  }
  phase_ = Phase::Handshaking;
  if (auto err = setup_quic()) {
    terminate(*err, false);
    return;
  }
  // Reading starts before anything is sent, so the first answer is not missed. open_streams lets
  // the user queue early data, flush sends the first packets, and arm_timer schedules the
  // library's retransmissions.
  read_loop();
  user_.open_streams();
  flush();
  arm_timer();
}

bool QuicLink::open_bidi_stream(std::int64_t& stream_id) {
  return ngtcp2_conn_open_bidi_stream(conn_, &stream_id, nullptr) == 0;
}

bool QuicLink::open_uni_stream(std::int64_t& stream_id) {
  return ngtcp2_conn_open_uni_stream(conn_, &stream_id, nullptr) == 0;
}

void QuicLink::shutdown_stream(std::int64_t stream_id, std::uint64_t app_error_code) {
  ngtcp2_conn_shutdown_stream(conn_, stream_id, app_error_code);
}

int QuicLink::shutdown_stream_read(std::int64_t stream_id, std::uint64_t app_error_code) {
  return ngtcp2_conn_shutdown_stream_read(conn_, stream_id, app_error_code);
}

int QuicLink::shutdown_stream_write(std::int64_t stream_id, std::uint64_t app_error_code) {
  return ngtcp2_conn_shutdown_stream_write(conn_, stream_id, app_error_code);
}

// Both windows grow by the same n: consuming 1000 bytes of a stream raises that stream's limit and
// the connection's limit by 1000 each.
void QuicLink::consume(std::int64_t stream_id, std::size_t n) {
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
}

void QuicLink::terminate(HttpError why, bool send_close) {
  if (phase_ == Phase::Closed) return;
  // The user may let go of its link when told.
  auto anchor = anchor_.lock();
  // A CONNECTION_CLOSE goes out once, as a best effort, and only while the library is neither
  // closing nor draining. Once established it carries the application's NO_ERROR; before that, the
  // library's default transport close. A send failure is ignored.
  if (send_close && conn_ != nullptr && !ngtcp2_conn_is_in_closing_period(conn_) &&
      !ngtcp2_conn_is_in_draining_period(conn_)) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    if (phase_ == Phase::Established) {
      ngtcp2_connection_close_error_set_application_error(&ccerr, NGHTTP3_H3_NO_ERROR, nullptr, 0);
    }
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, tx_buf_.data(), tx_buf_.size(), &ccerr,
                                                now_ts());
    if (n > 0) {
      asio::error_code ec;
      socket_.send(asio::buffer(tx_buf_.data(), static_cast<std::size_t>(n)), 0, ec);
    }
  }
  // Closed is set before the cancellations, so handlers that complete with an error see it and
  // return without acting. The user hears last, with the link already shut.
  phase_ = Phase::Closed;
  asio::error_code ec;
  stop_lookup_.emit(asio::cancellation_type::terminal);
  timer_.cancel();
  socket_.close(ec);
  user_.closed(why);
}

}  // namespace vessa_http::detail
