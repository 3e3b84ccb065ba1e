// The datagram pump: reading in batches, sending with pacing, and the
// timer that drives the library's own deadlines and the liveness checks.
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "quic_link.hpp"

namespace vessa_http::detail {
namespace {

constexpr auto kTimerGrace = std::chrono::milliseconds(1);

std::size_t vec_bytes(const std::array<ngtcp2_vec, 16>& vec, std::ptrdiff_t count) {
  std::size_t n = 0;
  for (std::ptrdiff_t i = 0; i < count; ++i) n += vec[static_cast<std::size_t>(i)].len;
  return n;
}

}  // namespace

void QuicLink::read_loop() {
  // Wait for readability, then drain: one system call less per batch than
  // a receive operation, which first tries to read speculatively.
  socket_.async_wait(asio::ip::udp::socket::wait_read, [this, anchor = anchor_.lock()](const asio::error_code& ec) {
    if (phase_ == Phase::Closed) return;
    if (ec) {
      on_socket_error(ec);
      return;
    }
    in_io_ = true;
    std::size_t received = 0;
    auto failure = drain_socket(received);
    in_io_ = false;
    user_.batch_read();
    if (failure) {
      on_socket_error(*failure);
      return;
    }
    if (phase_ == Phase::Closed) return;
    after_read(received);
    if (phase_ != Phase::Closed) read_loop();
  });
}

std::optional<asio::error_code> QuicLink::drain_socket(std::size_t& received) {
  // Several datagrams per system call; a batch that comes back short means
  // the socket is empty, so no call is spent on learning that.
  constexpr std::size_t kBatch = 8;
  if (rx_buf_.size() < kBatch * kMaxDatagram) rx_buf_.resize(kBatch * kMaxDatagram);
  std::array<mmsghdr, kBatch> msgs{};
  std::array<iovec, kBatch> iov{};
  for (int round = 0; round < 8 && phase_ != Phase::Closed; ++round) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      iov[i] = {rx_buf_.data() + i * kMaxDatagram, kMaxDatagram};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(socket_.native_handle(), msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      if (errno == EINTR) continue;
      return asio::error_code(errno, asio::error::get_system_category());
    }
    received += static_cast<std::size_t>(n);
    for (int i = 0; i < n && phase_ != Phase::Closed; ++i) {
      if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;  // larger than any packet we allow
      on_datagram(rx_buf_.data() + static_cast<std::size_t>(i) * kMaxDatagram, msgs[i].msg_len);
    }
    if (static_cast<std::size_t>(n) < kBatch) return std::nullopt;
  }
  return std::nullopt;
}

void QuicLink::on_datagram(const std::uint8_t* data, std::size_t len) {
  if (conn_ == nullptr || phase_ == Phase::Closed) return;
  ngtcp2_path path{
      {const_cast<sockaddr*>(local_.data()), static_cast<ngtcp2_socklen>(local_.size())},
      {const_cast<sockaddr*>(remote_.data()), static_cast<ngtcp2_socklen>(remote_.size())},
      nullptr,
  };
  ngtcp2_pkt_info pi{};
  auto now = now_ts();
  const auto in_flight = bytes_in_flight();
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, len, now);
  if (rv != 0) {
    handle_ngtcp2_error(rv);
    return;
  }
  last_rx_ = now;
  note_read(in_flight, now);
}

void QuicLink::after_io() {
  if (phase_ == Phase::Closed || conn_ == nullptr || in_io_) return;
  user_.open_streams();
  flush();
  if (phase_ == Phase::Closed) return;
  note_sent(now_ts());
  arm_timer();
}

void QuicLink::after_read(std::size_t datagrams) {
  if (phase_ == Phase::Closed || conn_ == nullptr || in_io_) return;
  // A short answer on a settled connection leaves only an acknowledgement
  // to send, which the library would send at once, in a datagram of its
  // own. The timer (at most a millisecond away) or the next request sends
  // it instead. Requests waiting for stream credit, bulk transfers and the
  // handshake go out at once.
  if (confirmed_ && !user_.has_queued() && datagrams <= 2) {
    arm_timer();
    return;
  }
  after_io();
}

void QuicLink::flush() {
  if (conn_ == nullptr || phase_ == Phase::Closed) return;
  if (!blocked_tx_.empty()) return;  // waiting until the socket is writable
  paced_ = false;
  auto max_payload = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
  auto max_pkts = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / max_payload);
  std::size_t pkts = 0;
  auto ts = now_ts();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  std::array<ngtcp2_vec, 16> vec;
  for (;;) {
    int64_t stream_id = -1;
    bool fin = false;
    std::ptrdiff_t veccnt = 0;
    if (ngtcp2_conn_get_max_data_left(conn_) > 0) {
      veccnt = user_.outgoing(stream_id, fin, vec.data(), vec.size());
      if (veccnt < 0) return;
    }
    ngtcp2_ssize ndatalen = -1;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_pkt_info pi{};
    auto nwrite = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, tx_buf_.data(), max_payload, &ndatalen, flags,
                                            stream_id, vec.data(), static_cast<size_t>(veccnt), ts);
    if (nwrite < 0) {
      switch (nwrite) {
        case NGTCP2_ERR_STREAM_DATA_BLOCKED:
          user_.stream_blocked(stream_id);
          continue;
        case NGTCP2_ERR_STREAM_SHUT_WR:
          user_.stream_write_shut(stream_id);
          continue;
        case NGTCP2_ERR_WRITE_MORE:
          if (!user_.written(stream_id, static_cast<std::size_t>(ndatalen),
                             fin && vec_bytes(vec, veccnt) == static_cast<std::size_t>(ndatalen))) {
            return;
          }
          continue;
        default:
          handle_ngtcp2_error(static_cast<int>(nwrite));
          return;
      }
    }
    if (ndatalen >= 0 && !user_.written(stream_id, static_cast<std::size_t>(ndatalen),
                                        fin && vec_bytes(vec, veccnt) == static_cast<std::size_t>(ndatalen))) {
      return;
    }
    if (nwrite == 0) {
      // Until the handshake completes the library has no RTT sample and
      // paces at its initial estimate (333 ms): the Initial alone would
      // hold the Finished and the first request back by some 25 ms. The
      // handshake's few packets stay within the window; pacing starts
      // with the first burst after it, at the measured RTT.
      if (phase_ != Phase::Handshaking) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
      return;
    }
    if (!send_datagram(tx_buf_.data(), static_cast<std::size_t>(nwrite))) {
      ngtcp2_conn_update_pkt_tx_time(conn_, ts);
      return;
    }
    if (++pkts >= max_pkts) {
      // Pacing: the timer brings us back when the next burst is due.
      ngtcp2_conn_update_pkt_tx_time(conn_, ts);
      paced_ = true;
      return;
    }
  }
}

// False when sending must pause (socket full, or the connection failed).
bool QuicLink::send_datagram(const std::uint8_t* data, std::size_t len) {
  asio::error_code ec;
  socket_.send(asio::buffer(data, len), 0, ec);
  if (!ec) return true;
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    blocked_tx_.assign(data, data + len);
    wait_writable();
    return false;
  }
  if (ec == asio::error::message_size) return true;  // counts as lost; recovery resends smaller
  if (ec == asio::error::connection_refused || ec == asio::error::host_unreachable ||
      ec == asio::error::network_unreachable) {
    on_socket_error(ec);
    return false;
  }
  terminate(HttpError::other("UDP send failed", {ec.message()}), false);
  return false;
}

void QuicLink::wait_writable() {
  if (write_waiting_) return;
  write_waiting_ = true;
  socket_.async_wait(asio::ip::udp::socket::wait_write, [this, anchor = anchor_.lock()](const asio::error_code& ec) {
    write_waiting_ = false;
    if (ec || phase_ == Phase::Closed) return;
    auto pending = std::move(blocked_tx_);
    blocked_tx_.clear();
    if (!pending.empty() && !send_datagram(pending.data(), pending.size())) return;
    after_io();
  });
}

void QuicLink::arm_timer() {
  if (conn_ == nullptr || phase_ == Phase::Closed) return;
  auto expiry = ngtcp2_conn_get_expiry(conn_);
  if (auto lost = user_.lost_at()) expiry = std::min(expiry, *lost);
  if (expiry == UINT64_MAX) return;  // a timer still armed fires harmlessly
  auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry));
  if (!paced_) {
    // The library acknowledges after an eighth of the round trip, a few
    // microseconds on a fast path: one timer, wake-up and datagram per
    // answer. A millisecond's grace (well inside the delay we announce, and
    // the loss timers' granularity) lets the acknowledgement ride on the
    // next request instead. Pacing keeps its exact time.
    at = std::max(at, std::chrono::steady_clock::now() + kTimerGrace);
  }
  // Re-arming costs a system call; a timer already due earlier than the new
  // expiry just fires early and arms again then.
  if (armed_for_ && *armed_for_ <= at) return;
  armed_for_ = at;
  timer_.expires_at(at);
  timer_.async_wait([this, anchor = anchor_.lock(), at](const asio::error_code& ec) {
    if (ec || phase_ == Phase::Closed) return;
    if (armed_for_ == at) armed_for_.reset();
    on_timer();
  });
}

void QuicLink::on_timer() {
  if (conn_ == nullptr) return;
  const auto now = now_ts();
  int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv != 0) {
    handle_ngtcp2_error(rv);
    return;
  }
  user_.timer_fired(now);
  if (phase_ == Phase::Closed) return;
  after_io();
}

}  // namespace vessa_http::detail
