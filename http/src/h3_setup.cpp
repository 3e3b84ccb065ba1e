// Connection set-up: name lookup, QUIC parameters, TLS with ALPN, and
// session tickets for resumption with early data.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <array>
#include <cstdarg>
#include <cstdio>

#include "h3_connection.hpp"
#include "h3_ticket_cache.hpp"

namespace vessa_http::detail {
namespace {

// Unit for the flow-control windows below.
constexpr std::uint64_t kMiB = 1024 * 1024;

// TLS 1.3 only; compatibility mode is meaningless under QUIC and breaks it.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
    "+GROUP-SECP384R1:+GROUP-SECP521R1";

// Handed to ngtcp2 as its log function only when settings_.quic_trace is set; each message goes to
// stderr with a newline added.
void quic_trace(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

SocketAddr to_socket_addr(const asio::ip::udp::endpoint& ep) {
  return SocketAddr{ep.address(), ep.port()};
}

}  // namespace

// Counts one opened connection per start, however many addresses are tried; an IP literal skips
// name lookup.
void H3Connection::start() {
  owner_->stats().connections_opened++;
  asio::error_code ec;
  auto addr = asio::ip::make_address(target_.host, ec);
  if (!ec) {
    endpoints_.emplace_back(addr, target_.port);
    connect_next();
    return;
  }
  resolver_.async_resolve(target_.host, std::to_string(target_.port),
                          [self = shared_from_this()](const asio::error_code& ec, auto results) {
                            self->on_resolved(ec, std::move(results));
                          });
}

void H3Connection::on_resolved(const asio::error_code& ec, asio::ip::udp::resolver::results_type results) {
  // The connection may have been terminated while the lookup ran.
  if (phase_ == Phase::Closed) return;
  if (ec) {
    terminate(HttpError::connect("failed to resolve " + target_.host, {ec.message()}), false);
    return;
  }
  for (const auto& r : results) endpoints_.push_back(r.endpoint());
  // A lookup that succeeds but yields nothing still fails the connection.
  if (endpoints_.empty()) {
    terminate(HttpError::connect("failed to resolve " + target_.host, {"no addresses"}), false);
    return;
  }
  connect_next();
}

// Runs once per address tried, so every per-attempt piece of state is reset first.
void H3Connection::connect_next() {
  // A fresh attempt: drop the state of a previous address.
  if (http_ != nullptr) { nghttp3_conn_del(http_); http_ = nullptr; }
  if (conn_ != nullptr) { ngtcp2_conn_del(conn_); conn_ = nullptr; }
  if (tls_ != nullptr) { gnutls_deinit(tls_); tls_ = nullptr; }
  // Streams died with the old connection; their unanswered exchanges go back to the front of the
  // queue.
  requeue_streams(0, Requeue::Here);
  early_data_ = false;
  one_rtt_acked_ = false;
  ack_wait_since_.reset();
  // The silence that counts against a handshake starts now.
  last_rx_ = now_ts();
  blocked_tx_.clear();
  asio::error_code ec;
  if (socket_.is_open()) socket_.close(ec);

  // endpoint_index_ picks the address of this attempt among those resolved.
  remote_ = endpoints_[endpoint_index_];
  peer_ = to_socket_addr(remote_);
  socket_.open(remote_.protocol(), ec);
  // Connected, so that an ICMP port unreachable comes back as an error on
  // the socket instead of silence.
  if (!ec) socket_.connect(remote_, ec);
  if (!ec) socket_.non_blocking(true, ec);
  if (!ec) local_ = socket_.local_endpoint(ec);
  if (ec) {
    terminate(HttpError::connect("cannot open a UDP socket to " + peer_.to_string(), {ec.message()}), false);
    return;
  }
  // The phase changes before setup_quic, since open_streams and the link consult it.
  phase_ = Phase::Handshaking;
  if (auto err = setup_quic()) {
    terminate(*err, false);
    return;
  }
  // Queued requests are placed, replayable ones in early data when resuming, before the first
  // flush.
  read_loop();
  open_streams();
  flush();
  arm_timer();
}

std::optional<HttpError> H3Connection::setup_quic() {
  ngtcp2_callbacks cb = h3_quic_callbacks();

  ngtcp2_cid scid, dcid;
  // Random connection ids, freshly drawn for each attempt.
  scid.datalen = 17;
  dcid.datalen = 18;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  if (settings_.quic_trace) settings.log_printf = &quic_trace;
  // Flow-control windows may grow up to 48 MiB per connection and 32 MiB per stream.
  settings.max_window = 48 * kMiB;
  settings.max_stream_window = 32 * kMiB;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // The initial credit is 4 MiB of response data per request stream and 8 MiB over the whole
  // connection.
  params.initial_max_stream_data_bidi_local = 4 * kMiB;
  params.initial_max_stream_data_bidi_remote = 256 * 1024;
  params.initial_max_stream_data_uni = 256 * 1024;
  params.initial_max_data = 8 * kMiB;
  // The server may open no bidirectional streams; every request stream is ours.
  params.initial_max_streams_bidi = 0;
  // Room for the server's unidirectional streams, such as its control and QPACK streams.
  params.initial_max_streams_uni = 100;
  params.max_idle_timeout = kIdleTimeout;
  params.active_connection_id_limit = 7;

  ngtcp2_path path{
      {const_cast<sockaddr*>(local_.data()), static_cast<ngtcp2_socklen>(local_.size())},
      {const_cast<sockaddr*>(remote_.data()), static_cast<ngtcp2_socklen>(remote_.size())},
      nullptr,
  };
  // `this` is the user data through which ngtcp2's callbacks reach the connection.
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                  nullptr, this);
  if (rv != 0) return HttpError::other("cannot create a QUIC connection", {ngtcp2_strerror(rv)});
  apply_keep_alive();

  // TLS is set up after the QUIC connection because its handle is attached to conn_.
  if (auto err = setup_tls()) return err;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);

  // Resumption with early data: requests go out in the first flight.
  if (owner_ != nullptr) {
    // The key joins the credentials' digest with the server key, so a ticket is reused only for
    // the same trust set-up and server.
    if (auto t = ticket_cache::find(ticket_key()); t) {
      ngtcp2_transport_params early;
      bool ok = gnutls_session_set_data(tls_, t->session.data(), t->session.size()) == 0 &&
                ngtcp2_decode_transport_params(&early, NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS,
                                               t->transport_params.data(), t->transport_params.size()) == 0;
      // Both the session and the stored parameters must decode; otherwise the handshake proceeds
      // as a full one without early data.
      if (ok) {
        ngtcp2_conn_set_early_remote_transport_params(conn_, &early);
        early_data_ = true;
        owner_->stats().early_data_attempts++;
        // HTTP/3 is set up now because requests go out before the handshake completes.
        if (setup_http() != 0) return HttpError::other("cannot set up HTTP/3 for early data");
      }
    }
  }
  return std::nullopt;
}

std::optional<HttpError> H3Connection::setup_tls() {
  // QUIC carries no EndOfEarlyData message, hence the flag that turns it off.
  int rv = gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return HttpError::other("cannot create a TLS session", {gnutls_strerror(rv)});
  if ((rv = gnutls_priority_set_direct(tls_, kPriority, nullptr)) != 0) {
    return HttpError::other("cannot set TLS priorities", {gnutls_strerror(rv)});
  }
  h3_watch_tickets(tls_);
  if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) {
    return HttpError::other("cannot configure the TLS session for QUIC");
  }
  // ngtcp2's GnuTLS glue looks up the connection through this pointer.
  gnutls_session_set_ptr(tls_, &conn_ref_);
  if ((rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, credentials_->get())) != 0) {
    return HttpError::other("cannot set TLS credentials", {gnutls_strerror(rv)});
  }
  static unsigned char h3[] = "h3";
  // Length 2 leaves out the terminating NUL; MANDATORY fails the handshake unless the server picks
  // h3.
  gnutls_datum_t alpn{h3, 2};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  // Server names cannot be IP addresses, so a literal sends none.
  if (!target_.ip_literal) {
    gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, target_.host.data(), target_.host.size());
  }
  // Verification against the trust store with the host name (or the IP
  // address of a literal) checked; there is no switch to turn it off.
  gnutls_session_set_verify_cert2(tls_, credentials_->server_checks(target_.host), 2, 0);
  return std::nullopt;
}

// Returns 0 when already set up, so both the early-data path and handshake completion may call it;
// the three unidirectional streams are control, QPACK encoder and QPACK decoder.
int H3Connection::setup_http() {
  if (http_ != nullptr) return 0;
  if (ngtcp2_conn_get_max_local_streams_uni(conn_) < 3) return -1;
  nghttp3_callbacks cb = h3_http_callbacks();
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  // The library default, kept on purpose: with a dynamic table for the
  // server's header blocks, responses blocked on the encoder stream lost
  // their header section under nghttp3 0.8.
  settings.qpack_max_dtable_capacity = 0;
  settings.qpack_blocked_streams = 0;
  settings.max_field_section_size = kMaxFieldSection;
  if (nghttp3_conn_client_new(&http_, &cb, &settings, nghttp3_mem_default(), this) != 0) return -1;
  int64_t ctrl, enc, dec;
  if (ngtcp2_conn_open_uni_stream(conn_, &ctrl, nullptr) != 0) return -1;
  if (nghttp3_conn_bind_control_stream(http_, ctrl) != 0) return -1;
  if (ngtcp2_conn_open_uni_stream(conn_, &enc, nullptr) != 0) return -1;
  if (ngtcp2_conn_open_uni_stream(conn_, &dec, nullptr) != 0) return -1;
  if (nghttp3_conn_bind_qpack_streams(http_, enc, dec) != 0) return -1;
  return 0;
}

std::string H3Connection::ticket_key() const {
  return ticket_cache::key(credentials_->digest(), target_.server_key());
}

int H3Connection::on_handshake_completed() {
  phase_ = Phase::Established;
  // The handshake counts as hearing from the server, so silence is measured from here.
  last_rx_ = now_ts();
  apply_keep_alive();
  // Early data was attempted but the TLS session reports it was not accepted.
  if (early_data_ && (gnutls_session_get_flags(tls_) & GNUTLS_SFLAGS_EARLY_DATA) == 0) {
    // GnuTLS does not tell ngtcp2 that the server refused the early data;
    // without this the early requests would be lost.
    if (owner_ != nullptr) owner_->stats().early_data_rejected++;
    if (ngtcp2_conn_early_data_rejected(conn_) != 0) return -1;
    // A fresh HTTP/3 connection replaces the one on_early_data_rejected deletes.
    if (setup_http() != 0) return -1;
  }
  open_streams();
  return 0;
}

void H3Connection::on_early_data_rejected() {
  // Everything sent in 0-RTT is void; the requests go again in 1-RTT.
  if (http_ != nullptr) {
    nghttp3_conn_del(http_);
    http_ = nullptr;
  }
  // Stream 0 on: every request stream, answered or not, goes back to the front of the queue.
  requeue_streams(0, Requeue::Here);
}

void H3Connection::on_ticket() {
  // Without an owner or a connection there is nowhere to use a ticket.
  if (owner_ == nullptr || conn_ == nullptr) return;
  gnutls_datum_t data{};
  if (gnutls_session_get_data2(tls_, &data) != 0) return;
  Ticket t;
  t.session.assign(data.data, data.data + data.size);
  // The session data is copied before GnuTLS's buffer is freed.
  gnutls_free(data.data);
  const auto* params = ngtcp2_conn_get_remote_transport_params(conn_);
  if (params == nullptr) return;
  std::array<std::uint8_t, 256> buf;
  // Parameters encoding to more than 256 bytes fail here, and nothing is stored.
  auto n = ngtcp2_encode_transport_params(buf.data(), buf.size(), NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS,
                                          params);
  if (n < 0) return;
  t.transport_params.assign(buf.data(), buf.data() + n);
  // The ticket is stored only once both its session data and its transport parameters are in hand.
  ticket_cache::store(ticket_key(), std::move(t));
}

}  // namespace vessa_http::detail
