/*
 * Runs one client QUIC connection that carries HTTP/3 requests, over a connected UDP socket on the
 * strand: ngtcp2 moves the packets, GnuTLS does the handshake and nghttp3 handles the request
 * streams. start resolves the host or takes a literal address. connect_next then builds the socket
 * and all library state for one endpoint. Submitted exchanges wait in pending_ until open_streams
 * gives each a bidirectional stream and moves it into streams_. Library callbacks reach the on_*
 * handlers, which settle exchanges, return flow-control credit and advance phase_. terminate runs
 * once: it may send CONNECTION_CLOSE, fails every waiting and open exchange, then tells the owner.
 */
#include "h3_connection.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <asio/post.hpp>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "h3_ticket_cache.hpp"

namespace vessa_http::detail {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Offered to the server as max_idle_timeout. accepts_new_requests uses the smaller of this and the
// server's own value.
constexpr ngtcp2_duration kIdleTimeout = 600 * NGTCP2_SECONDS;
// The starting ping interval. submit may lower it for a connection whose requests have short head
// limits, and never raises it again.
constexpr ngtcp2_duration kKeepAlive = 15 * NGTCP2_SECONDS;

// TLS 1.3 only; compatibility mode is meaningless under QUIC and breaks it.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
    "+GROUP-SECP384R1:+GROUP-SECP521R1";

// Installed as ngtcp2's log_printf only when settings_.quic_trace is set. Each message goes to
// stderr with a newline added after it.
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

// nghttp3_nv has non-const pointers, hence the casts. The viewed strings must stay alive until
// nghttp3_conn_submit_request returns, which is why submit_request keeps its own copies in locals.
nghttp3_nv make_nv(std::string_view name, std::string_view value) {
  return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP3_NV_FLAG_NONE};
}

// The name must already be lowercase. These names are dropped from user headers: some are
// connection-level headers that HTTP/3 forbids, host is carried by :authority, and content-length
// is always added from the body size.
bool connection_specific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "upgrade" || lower_name == "host" ||
         lower_name == "content-length" || lower_name == "te";
}

}  // namespace

// ---------------------------------------------------------------------------

H3Connection::H3Connection(Strand strand, H3Owner* owner, std::weak_ptr<void> owner_alive,
                           std::shared_ptr<TlsCredentials> credentials, Url target, H3Settings settings)
    : strand_(strand),
      owner_(owner),
      owner_alive_(std::move(owner_alive)),
      credentials_(std::move(credentials)),
      target_(std::move(target)),
      settings_(std::move(settings)),
      resolver_(strand),
      socket_(strand),
      timer_(strand),
      rx_buf_(kMaxDatagram),
      tx_buf_(kMaxDatagram) {
  // The GnuTLS session carries conn_ref_ (see setup_tls), so ngtcp2's crypto layer can find this
  // connection's ngtcp2_conn through h3_get_conn.
  conn_ref_.get_conn = &h3_get_conn;
  conn_ref_.user_data = this;
  keep_alive_ = kKeepAlive;
}

// Each handle is freed only if it was created, since connect_next or setup can stop partway
// through.
H3Connection::~H3Connection() {
  if (http_ != nullptr) nghttp3_conn_del(http_);
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (tls_ != nullptr) gnutls_deinit(tls_);
}

void H3Connection::start() {
  // Counted before any address is known, so connections that fail during lookup are counted too.
  owner_->stats().connections_opened++;
  asio::error_code ec;
  auto addr = asio::ip::make_address(target_.host, ec);
  // A literal address skips the resolver, and connect_next runs at once inside start.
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
  if (phase_ == Phase::Closed) return;
  if (ec) {
    terminate(HttpError::connect("failed to resolve " + target_.host, {ec.message()}), false);
    return;
  }
  // Results are appended to endpoints_, and connect_next connects to endpoints_[endpoint_index_].
  for (const auto& r : results) endpoints_.push_back(r.endpoint());
  if (endpoints_.empty()) {
    terminate(HttpError::connect("failed to resolve " + target_.host, {"no addresses"}), false);
    return;
  }
  connect_next();
}

void H3Connection::connect_next() {
  // A fresh attempt: drop the state of a previous address.
  if (http_ != nullptr) { nghttp3_conn_del(http_); http_ = nullptr; }
  if (conn_ != nullptr) { ngtcp2_conn_del(conn_); conn_ = nullptr; }
  if (tls_ != nullptr) { gnutls_deinit(tls_); tls_ = nullptr; }
  // Requests already on streams go back to the front of pending_ in ascending stream id, ahead of
  // any not yet started. Example: streams 0 and 4, with X pending, gives pending_ = [0, 4, X].
  // Each one's partial response is reset first.
  for (auto& [id, ex] : streams_) { ex->reset_response(); }
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) pending_.push_front(it->second);
  streams_.clear();
  early_data_ = false;
  blocked_tx_.clear();
  asio::error_code ec;
  if (socket_.is_open()) socket_.close(ec);

  remote_ = endpoints_[endpoint_index_];
  peer_ = to_socket_addr(remote_);
  socket_.open(remote_.protocol(), ec);
  // Connected, so that an ICMP port unreachable comes back as an error on
  // the socket instead of silence.
  if (!ec) socket_.connect(remote_, ec);
  if (!ec) socket_.non_blocking(true, ec);
  // ngtcp2_path needs the local address, so the socket must be connected before setup_quic.
  if (!ec) local_ = socket_.local_endpoint(ec);
  if (ec) {
    terminate(HttpError::connect("cannot open a UDP socket to " + peer_.to_string(), {ec.message()}), false);
    return;
  }
  phase_ = Phase::Handshaking;
  if (auto err = setup_quic()) {
    terminate(*err, false);
    return;
  }
  // The order matters. Reading starts first. open_streams can only submit now when setup_quic
  // built HTTP/3 for early data. flush then sends the first flight, and the timer covers
  // retransmission.
  read_loop();
  open_streams();
  flush();
  arm_timer();
}

std::optional<HttpError> H3Connection::setup_quic() {
  ngtcp2_callbacks cb = h3_quic_callbacks();

  ngtcp2_cid scid, dcid;
  scid.datalen = 17;
  dcid.datalen = 18;
  // Random connection IDs from GnuTLS's generator, 17 and 18 bytes, within QUIC's 20-byte limit.
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  // ngtcp2 times everything from this, so it must use the same clock as now_ts() in later calls.
  settings.initial_ts = now_ts();
  if (settings_.quic_trace) settings.log_printf = &quic_trace;
  // Upper bounds for ngtcp2's automatic growth of the receive windows: 48 MiB for the connection,
  // 32 MiB per stream.
  settings.max_window = 48 * kMiB;
  settings.max_stream_window = 32 * kMiB;
  // An answer and the server's stream credit that follows it are two
  // packets; acknowledging at two costs a datagram per call, while a few
  // more let the acknowledgement ride on the next request (the delay timer
  // still bounds it).
  settings.ack_thresh = 6;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // 4 MiB of starting credit on streams this client opens, which carry the responses. Streams the
  // server opens get 256 KiB.
  params.initial_max_stream_data_bidi_local = 4 * kMiB;
  params.initial_max_stream_data_bidi_remote = 256 * 1024;
  params.initial_max_stream_data_uni = 256 * 1024;
  params.initial_max_data = 8 * kMiB;
  // The server may open no bidirectional streams. It gets 100 unidirectional ones for its control
  // and QPACK streams.
  params.initial_max_streams_bidi = 0;
  params.initial_max_streams_uni = 100;
  params.max_idle_timeout = kIdleTimeout;
  params.active_connection_id_limit = 7;

  ngtcp2_path path{
      {const_cast<sockaddr*>(local_.data()), static_cast<ngtcp2_socklen>(local_.size())},
      {const_cast<sockaddr*>(remote_.data()), static_cast<ngtcp2_socklen>(remote_.size())},
      nullptr,
  };
  // this becomes user_data for every ngtcp2 callback.
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                  nullptr, this);
  if (rv != 0) return HttpError::other("cannot create a QUIC connection", {ngtcp2_strerror(rv)});
  // Applies keep_alive_, which submit may already have lowered before conn_ existed.
  ngtcp2_conn_set_keep_alive_timeout(conn_, keep_alive_);

  if (auto err = setup_tls()) return err;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);

  // Resumption with early data: requests go out in the first flight.
  if (owner_ != nullptr) {
    // Early data is used only when both the cached session and the server's transport parameters
    // load. Otherwise the handshake is a full one and early_data_ stays false. HTTP/3 is set up
    // now, so open_streams in connect_next can put requests into the first flight.
    if (auto t = ticket_cache::find(ticket_key()); t) {
      ngtcp2_transport_params early;
      bool ok = gnutls_session_set_data(tls_, t->session.data(), t->session.size()) == 0 &&
                ngtcp2_decode_transport_params(&early, NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS,
                                               t->transport_params.data(), t->transport_params.size()) == 0;
      if (ok) {
        ngtcp2_conn_set_early_remote_transport_params(conn_, &early);
        early_data_ = true;
        owner_->stats().early_data_attempts++;
        if (setup_http() != 0) return HttpError::other("cannot set up HTTP/3 for early data");
      }
    }
  }
  return std::nullopt;
}

std::optional<HttpError> H3Connection::setup_tls() {
  // QUIC carries no EndOfEarlyData message, hence GNUTLS_NO_END_OF_EARLY_DATA.
  int rv = gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return HttpError::other("cannot create a TLS session", {gnutls_strerror(rv)});
  if ((rv = gnutls_priority_set_direct(tls_, kPriority, nullptr)) != 0) {
    return HttpError::other("cannot set TLS priorities", {gnutls_strerror(rv)});
  }
  h3_watch_tickets(tls_);
  if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) {
    return HttpError::other("cannot configure the TLS session for QUIC");
  }
  // The handle ngtcp2's GnuTLS glue uses to reach the connection from inside TLS callbacks.
  gnutls_session_set_ptr(tls_, &conn_ref_);
  if ((rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, credentials_->get())) != 0) {
    return HttpError::other("cannot set TLS credentials", {gnutls_strerror(rv)});
  }
  static unsigned char h3[] = "h3";
  // The length 2 leaves out the array's terminating NUL. GNUTLS_ALPN_MANDATORY fails the handshake
  // unless the server picks h3.
  gnutls_datum_t alpn{h3, 2};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  // Only a DNS name goes into SNI. A literal address is sent without one.
  if (!target_.ip_literal) {
    gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, target_.host.data(), target_.host.size());
  }
  // Verification against the trust store with the host name (or the IP
  // address of a literal) checked; there is no switch to turn it off.
  gnutls_session_set_verify_cert2(tls_, credentials_->server_checks(target_.host), 2, 0);
  return std::nullopt;
}

int H3Connection::setup_http() {
  // Setup runs only once. A second call keeps the existing layer and succeeds.
  if (http_ != nullptr) return 0;
  // HTTP/3 needs three unidirectional streams of its own: control, QPACK encoder and QPACK
  // decoder. Without credit for them, setup fails and callers turn the -1 into an error.
  if (ngtcp2_conn_get_max_local_streams_uni(conn_) < 3) return -1;
  nghttp3_callbacks cb = h3_http_callbacks();
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  // The library default, kept on purpose: with a dynamic table for the
  // server's header blocks, responses blocked on the encoder stream lost
  // their header section under nghttp3 0.8.
  settings.qpack_max_dtable_capacity = 0;
  // With no dynamic table, no stream can block waiting on one, so zero blocked streams matches.
  settings.qpack_blocked_streams = 0;
  if (nghttp3_conn_client_new(&http_, &cb, &settings, nghttp3_mem_default(), this) != 0) return -1;
  int64_t ctrl, enc, dec;
  if (ngtcp2_conn_open_uni_stream(conn_, &ctrl, nullptr) != 0) return -1;
  if (nghttp3_conn_bind_control_stream(http_, ctrl) != 0) return -1;
  if (ngtcp2_conn_open_uni_stream(conn_, &enc, nullptr) != 0) return -1;
  if (ngtcp2_conn_open_uni_stream(conn_, &dec, nullptr) != 0) return -1;
  if (nghttp3_conn_bind_qpack_streams(http_, enc, dec) != 0) return -1;
  return 0;
}

void H3Connection::submit(std::shared_ptr<Exchange> exchange) {
  exchange->carrier = shared_from_this();
  // While a request waits, pings come often enough that a peer which
  // stopped answering shows within its head limit.
  if (exchange->head_timeout < std::chrono::nanoseconds(kKeepAlive * 4)) {
    auto probe = std::max<ngtcp2_duration>(static_cast<ngtcp2_duration>(exchange->head_timeout.count()) / 4,
                                           50 * NGTCP2_MILLISECONDS);
    if (probe < keep_alive_) {
      keep_alive_ = probe;
      if (conn_ != nullptr) ngtcp2_conn_set_keep_alive_timeout(conn_, keep_alive_);
    }
  }
  pending_.push_back(std::move(exchange));
  // Before the handshake starts, the exchange just waits in pending_, and connect_next's
  // open_streams takes it later.
  if (phase_ == Phase::Handshaking || phase_ == Phase::Established) after_io();
}

void H3Connection::open_streams() {
  // Requests wait while no HTTP/3 layer exists yet, after a GOAWAY, and for good once closed.
  if (http_ == nullptr || conn_ == nullptr || phase_ == Phase::Closed || goaway_) return;
  while (!pending_.empty()) {
    int64_t sid = -1;
    int rv = ngtcp2_conn_open_bidi_stream(conn_, &sid, nullptr);
    if (rv != 0) break;  // no stream credit: wait for MAX_STREAMS
    auto ex = std::move(pending_.front());
    pending_.pop_front();
    // A request that cannot be submitted gets its stream shut down and is failed alone; the loop
    // goes on with the next one.
    if (submit_request(ex, sid) != 0) {
      ngtcp2_conn_shutdown_stream(conn_, sid, NGHTTP3_H3_INTERNAL_ERROR);
      ex->fail(HttpError::other("cannot submit the HTTP/3 request"));
      continue;
    }
    ex->stream_id = sid;
    streams_[sid] = std::move(ex);
  }
}

int H3Connection::submit_request(const std::shared_ptr<Exchange>& ex, std::int64_t stream_id) {
  std::vector<std::string> lowered;
  // The reserve matters: nva holds pointers into these strings, so lowered must never reallocate
  // while it is filled.
  lowered.reserve(ex->headers.size());
  std::string content_length = std::to_string(ex->body.size());
  std::vector<nghttp3_nv> nva;
  // The four pseudo-headers plus content-length.
  nva.reserve(ex->headers.size() + 5);
  nva.push_back(make_nv(":method", "POST"));
  nva.push_back(make_nv(":scheme", "https"));
  nva.push_back(make_nv(":authority", ex->url.authority));
  nva.push_back(make_nv(":path", ex->url.path_and_query));
  for (const auto& [name, value] : ex->headers) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (connection_specific(lower)) continue;
    lowered.push_back(std::move(lower));
    nva.push_back(make_nv(lowered.back(), value));
  }
  nva.push_back(make_nv("content-length", content_length));
  nghttp3_data_reader dr{h3_body_reader()};
  // An empty body passes no reader, so the header block ends the stream. The raw exchange pointer
  // becomes stream_user_data and is kept alive by its entry in streams_.
  return nghttp3_conn_submit_request(http_, stream_id, nva.data(), nva.size(), ex->body.empty() ? nullptr : &dr,
                                     ex.get());
}

void H3Connection::cancel(const std::shared_ptr<Exchange>& exchange, HttpError why) {
  if (why.kind == HttpError::Kind::ResponseTimeout && presumed_dead(*exchange)) {
    // The next request must not go to a peer that has likely lost the
    // connection (crashed and restarted, or never confirmed the handshake).
    retired_ = true;
  }
  // A request still waiting has no stream, so it is only removed and failed.
  if (auto it = std::ranges::find(pending_, exchange); it != pending_.end()) {
    pending_.erase(it);
    exchange->fail(std::move(why));
    maybe_finish_retired();
    return;
  }
  auto it = streams_.find(exchange->stream_id);
  // The exchange is not on any stream of this connection, or its id now belongs to another
  // exchange. It is failed and nothing on the wire is touched.
  if (it == streams_.end() || it->second != exchange) {
    exchange->fail(std::move(why));
    return;
  }
  exchange->fail(std::move(why));
  if (conn_ != nullptr && phase_ != Phase::Closed) {
    // Clearing the stream user data means callbacks that still come for this stream carry no
    // exchange.
    if (http_ != nullptr) nghttp3_conn_set_stream_user_data(http_, exchange->stream_id, nullptr);
    ngtcp2_conn_shutdown_stream(conn_, exchange->stream_id, NGHTTP3_H3_REQUEST_CANCELLED);
    // The entry stays until the stream closes: the library may still point
    // into the request body.
    after_io();
  }
  maybe_finish_retired();
}

bool H3Connection::presumed_dead(const Exchange& ex) const {
  // A handshake the server never confirmed counts as dead at once.
  if (!confirmed_) return true;
  // Nothing heard during the second half of the wait, though pings went
  // out several times in it (see submit()).
  auto window = static_cast<ngtcp2_tstamp>((ex.sent_at ? ex.head_timeout : ex.stall_timeout).count()) / 2;
  return now_ts() - last_rx_ > window;
}

bool H3Connection::idle() const {
  // Finished exchanges still in streams_, such as cancelled ones waiting for their stream to
  // close, do not count as busy.
  return pending_.empty() && std::ranges::all_of(streams_, [](const auto& kv) { return kv.second->finished(); });
}

void H3Connection::stop_stream_later(std::int64_t stream_id) {
  // Not from inside the library's callbacks: resetting reenters it.
  asio::post(strand_, [self = shared_from_this(), stream_id] {
    // The stream is looked up again by id, since it may have closed before the posted task runs.
    // The exchange's own error is kept if it already has one.
    auto it = self->streams_.find(stream_id);
    if (it == self->streams_.end()) return;
    auto ex = it->second;
    self->cancel(ex, ex->error ? *ex->error : HttpError::other("request cancelled"));
  });
}

void H3Connection::resubmit_declined(std::vector<std::shared_ptr<Exchange>> moved) {
  std::vector<std::shared_ptr<Exchange>> again;
  for (auto& ex : moved) {
    // Each request gets one resend. A second decline fails it.
    if (ex->resent) {
      ex->fail(HttpError::other("connection closed by the server (GOAWAY)", {"the request was declined twice"}));
    } else {
      ex->resent = true;
      again.push_back(std::move(ex));
    }
  }
  if (again.empty()) return;
  // Posted: resubmitting may close this connection, which is inside the
  // library's packet processing now.
  asio::post(strand_, [owner = owner_, alive = owner_alive_, again = std::move(again)]() mutable {
    // owner_ is a raw pointer, so the owner is used only while owner_alive_ shows it still exists.
    // Otherwise the requests fail.
    if (owner != nullptr && !alive.expired()) {
      owner->resubmit(std::move(again));
      return;
    }
    for (auto& ex : again) ex->fail(HttpError::other("connection closed by the server (GOAWAY)"));
  });
}

// Tickets are shared by connections with the same scope and server key.
std::string H3Connection::ticket_key() const { return settings_.ticket_scope + "\n" + target_.server_key(); }

bool H3Connection::accepts_new_requests() const {
  if (phase_ == Phase::Closed || goaway_ || retired_) return false;
  // Before the lookup finishes there is no conn_ yet, but requests may already queue.
  if (conn_ == nullptr) return phase_ == Phase::Resolving;
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return false;
  if (phase_ == Phase::Established) {
    const auto* remote = ngtcp2_conn_get_remote_transport_params(conn_);
    ngtcp2_duration idle = kIdleTimeout;
    if (remote != nullptr && remote->max_idle_timeout != 0) idle = std::min(idle, remote->max_idle_timeout);
    // The server drops an idle connection silently; stop short of its limit
    // so that a request never lands on a connection it already forgot.
    if (now_ts() >= last_rx_ + idle / 10 * 9) return false;
  }
  return true;
}

void H3Connection::retire() {
  // A retired connection takes no new requests. It closes once the last one ends, from
  // maybe_finish_retired in cancel or on_stream_close.
  retired_ = true;
  maybe_finish_retired();
}

void H3Connection::maybe_finish_retired() {
  if (retired_ && idle() && phase_ != Phase::Closed) close(HttpError::other("connection retired"));
}

// A deliberate close sends CONNECTION_CLOSE. Setup failures call terminate without it.
void H3Connection::close(HttpError why) { terminate(std::move(why), true); }

// ---------------------------------------------------------------------------
// Events

int H3Connection::on_handshake_completed() {
  phase_ = Phase::Established;
  // Restarts the silence measure used by accepts_new_requests and presumed_dead.
  last_rx_ = now_ts();
  if (early_data_ && (gnutls_session_get_flags(tls_) & GNUTLS_SFLAGS_EARLY_DATA) == 0) {
    // GnuTLS does not tell ngtcp2 that the server refused the early data;
    // without this the early requests would be lost.
    if (owner_ != nullptr) owner_->stats().early_data_rejected++;
    // The rejection runs first. setup_http then builds a fresh HTTP/3 layer if the old one was
    // dropped, and keeps it if not.
    if (ngtcp2_conn_early_data_rejected(conn_) != 0) return -1;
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
  std::deque<std::shared_ptr<Exchange>> again;
  // Finished exchanges are dropped. Unfinished ones go back to the front of pending_ in ascending
  // stream id, each with its partial response reset.
  for (auto& [id, ex] : streams_) {
    if (ex->finished()) continue;
    ex->reset_response();
    again.push_back(ex);
  }
  streams_.clear();
  for (auto it = again.rbegin(); it != again.rend(); ++it) pending_.push_front(*it);
}

int H3Connection::on_recv_stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data,
                                      std::size_t len) {
  // With no HTTP/3 layer, the data is thrown away. Its credit is still returned so flow control
  // does not stall.
  if (http_ == nullptr) {
    ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, len);
    ngtcp2_conn_extend_max_offset(conn_, len);
    return 0;
  }
  auto consumed = nghttp3_conn_read_stream(http_, stream_id, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
  if (consumed < 0) return -1;
  // Only what nghttp3 consumed is credited now. Bytes it held back are credited when it reports
  // them later.
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, static_cast<uint64_t>(consumed));
  ngtcp2_conn_extend_max_offset(conn_, static_cast<uint64_t>(consumed));
  return 0;
}

int H3Connection::on_stream_close(std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code) {
  if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) == 0) app_error_code = NGHTTP3_H3_NO_ERROR;
  if (http_ != nullptr) {
    int rv = nghttp3_conn_close_stream(http_, stream_id, app_error_code);
    // A stream nghttp3 does not know is tolerated, for example one opened before the layer was
    // rebuilt.
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return -1;
    if (rv == NGHTTP3_ERR_STREAM_NOT_FOUND && !ngtcp2_is_bidi_stream(stream_id)) {
      ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    }
  }
  if (!ngtcp2_is_bidi_stream(stream_id)) {
    if (http_ != nullptr && !ngtcp2_conn_is_local_stream(conn_, stream_id)) ngtcp2_conn_extend_max_streams_uni(conn_, 1);
  }
  // For a cancelled exchange this is where its entry finally goes. An unfinished one completes on
  // a close with NO_ERROR, and fails on any other code.
  if (auto it = streams_.find(stream_id); it != streams_.end()) {
    auto ex = it->second;
    streams_.erase(it);
    if (!ex->finished()) {
      if (app_error_code == NGHTTP3_H3_NO_ERROR) {
        ex->complete();
      } else {
        ex->fail(HttpError::other("Remote reset: " + h3_error_name(app_error_code)));
      }
    }
  }
  maybe_finish_retired();
  return 0;
}

int H3Connection::on_stream_reset(std::int64_t stream_id, std::uint64_t app_error_code) {
  // The exchange fails, but its entry stays until on_stream_close, and nghttp3 stops reading the
  // stream.
  if (auto it = streams_.find(stream_id); it != streams_.end() && !it->second->finished()) {
    it->second->fail(HttpError::other("Remote reset: " + h3_error_name(app_error_code)));
  }
  if (http_ != nullptr) {
    int rv = nghttp3_conn_shutdown_stream_read(http_, stream_id);
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return -1;
  }
  return 0;
}

void H3Connection::on_ticket() {
  if (owner_ == nullptr || conn_ == nullptr) return;
  gnutls_datum_t data{};
  // The session data is copied into the ticket and then freed with gnutls_free.
  if (gnutls_session_get_data2(tls_, &data) != 0) return;
  Ticket t;
  t.session.assign(data.data, data.data + data.size);
  gnutls_free(data.data);
  const auto* params = ngtcp2_conn_get_remote_transport_params(conn_);
  if (params == nullptr) return;
  std::array<std::uint8_t, 256> buf;
  // The server's parameters are encoded as the same type setup_quic decodes. If they need more
  // than 256 bytes, encoding fails and no ticket is stored.
  auto n = ngtcp2_encode_transport_params(buf.data(), buf.size(), NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS,
                                          params);
  if (n < 0) return;
  t.transport_params.assign(buf.data(), buf.data() + n);
  ticket_cache::store(ticket_key(), std::move(t));
}

// ---------------------------------------------------------------------------

void H3Connection::fail_all(const HttpError& why) {
  // Both containers are emptied before any exchange fails, so anything fail() sets off cannot
  // change the containers being iterated.
  auto pending = std::move(pending_);
  pending_.clear();
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& ex : pending) ex->fail(why);
  for (auto& [id, ex] : streams) ex->fail(why);
}

void H3Connection::terminate(HttpError why, bool send_close) {
  if (phase_ == Phase::Closed) return;
  // Holds this alive through owner_->connection_closed, which may drop the owner's reference.
  auto self = shared_from_this();
  if (send_close && conn_ != nullptr && !ngtcp2_conn_is_in_closing_period(conn_) &&
      !ngtcp2_conn_is_in_draining_period(conn_)) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    // Once established, the close is an application NO_ERROR. Before that, the default transport
    // close is sent.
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
      // Sent once and at best effort: a send error is ignored, as the socket closes right after.
      socket_.send(asio::buffer(tx_buf_.data(), static_cast<std::size_t>(n)), 0, ec);
    }
  }
  // Marked closed before any exchange fails, so reentrant calls such as terminate or on_resolved
  // return at once.
  phase_ = Phase::Closed;
  asio::error_code ec;
  resolver_.cancel();
  timer_.cancel();
  socket_.close(ec);
  fail_all(why);
  if (owner_ != nullptr) owner_->connection_closed(this);
}

}  // namespace vessa_http::detail
