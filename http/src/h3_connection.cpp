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
constexpr ngtcp2_duration kIdleTimeout = 600 * NGTCP2_SECONDS;
constexpr ngtcp2_duration kKeepAlive = 15 * NGTCP2_SECONDS;
constexpr std::size_t kMaxDatagram = 65536;

// TLS 1.3 only; compatibility mode is meaningless under QUIC and breaks it.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
    "+GROUP-SECP384R1:+GROUP-SECP521R1";

void quic_trace(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

SocketAddr to_socket_addr(const asio::ip::udp::endpoint& ep) {
  return SocketAddr{ep.address(), ep.port()};
}

nghttp3_nv make_nv(std::string_view name, std::string_view value) {
  return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP3_NV_FLAG_NONE};
}

bool connection_specific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "upgrade" || lower_name == "host" ||
         lower_name == "content-length" || lower_name == "te";
}


std::size_t vec_bytes(const std::array<nghttp3_vec, 16>& vec, nghttp3_ssize count) {
  std::size_t n = 0;
  for (nghttp3_ssize i = 0; i < count; ++i) n += vec[static_cast<std::size_t>(i)].len;
  return n;
}

}  // namespace

std::string h3_error_name(std::uint64_t code) {
  switch (code) {
    case NGHTTP3_H3_NO_ERROR: return "H3_NO_ERROR";
    case NGHTTP3_H3_GENERAL_PROTOCOL_ERROR: return "H3_GENERAL_PROTOCOL_ERROR";
    case NGHTTP3_H3_INTERNAL_ERROR: return "H3_INTERNAL_ERROR";
    case NGHTTP3_H3_STREAM_CREATION_ERROR: return "H3_STREAM_CREATION_ERROR";
    case NGHTTP3_H3_CLOSED_CRITICAL_STREAM: return "H3_CLOSED_CRITICAL_STREAM";
    case NGHTTP3_H3_FRAME_UNEXPECTED: return "H3_FRAME_UNEXPECTED";
    case NGHTTP3_H3_FRAME_ERROR: return "H3_FRAME_ERROR";
    case NGHTTP3_H3_EXCESSIVE_LOAD: return "H3_EXCESSIVE_LOAD";
    case NGHTTP3_H3_ID_ERROR: return "H3_ID_ERROR";
    case NGHTTP3_H3_SETTINGS_ERROR: return "H3_SETTINGS_ERROR";
    case NGHTTP3_H3_MISSING_SETTINGS: return "H3_MISSING_SETTINGS";
    case NGHTTP3_H3_REQUEST_REJECTED: return "H3_REQUEST_REJECTED";
    case NGHTTP3_H3_REQUEST_CANCELLED: return "H3_REQUEST_CANCELLED";
    case NGHTTP3_H3_REQUEST_INCOMPLETE: return "H3_REQUEST_INCOMPLETE";
    case NGHTTP3_H3_MESSAGE_ERROR: return "H3_MESSAGE_ERROR";
    case NGHTTP3_H3_CONNECT_ERROR: return "H3_CONNECT_ERROR";
    case NGHTTP3_H3_VERSION_FALLBACK: return "H3_VERSION_FALLBACK";
    case NGHTTP3_QPACK_DECOMPRESSION_FAILED: return "H3_QPACK_DECOMPRESSION_FAILED";
    case NGHTTP3_QPACK_ENCODER_STREAM_ERROR: return "H3_QPACK_ENCODER_STREAM_ERROR";
    case NGHTTP3_QPACK_DECODER_STREAM_ERROR: return "H3_QPACK_DECODER_STREAM_ERROR";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "H3_UNKNOWN_0x%llx", static_cast<unsigned long long>(code));
      return buf;
    }
  }
}

// ---------------------------------------------------------------------------
// Callbacks of the C libraries, forwarding to the connection object.

struct H3Callbacks {
  static H3Connection* self(void* user_data) { return static_cast<H3Connection*>(user_data); }

  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<H3Connection*>(ref->user_data)->conn_;
  }

  static void rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
  }

  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = cidlen;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int handshake_completed(ngtcp2_conn*, void* user_data) {
    return self(user_data)->on_handshake_completed() == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int handshake_confirmed(ngtcp2_conn*, void* user_data) {
    self(user_data)->on_handshake_confirmed();
    return 0;
  }

  static int recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
    // The library then reports draining; this tells that apart from a close.
    self(user_data)->stateless_reset_ = true;
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                              size_t len, void* user_data, void*) {
    return self(user_data)->on_recv_stream_data(flags, stream_id, data, len) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int acked_stream_data_offset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t datalen,
                                      void* user_data, void*) {
    auto* c = self(user_data);
    if (c->http_ == nullptr) return 0;
    return nghttp3_conn_add_ack_offset(c->http_, stream_id, datalen) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int stream_close(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t app_error_code,
                          void* user_data, void*) {
    return self(user_data)->on_stream_close(flags, stream_id, app_error_code) == 0 ? 0
                                                                                   : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error_code, void* user_data,
                          void*) {
    return self(user_data)->on_stream_reset(stream_id, app_error_code) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t, void* user_data, void*) {
    auto* c = self(user_data);
    if (c->http_ == nullptr) return 0;
    return nghttp3_conn_shutdown_stream_read(c->http_, stream_id) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int extend_max_local_streams_bidi(ngtcp2_conn*, uint64_t, void* user_data) {
    auto* c = self(user_data);
    // Opening streams from inside the library's packet processing is fine:
    // submission only queues frames.
    c->open_streams();
    return 0;
  }

  static int extend_max_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t, void* user_data, void*) {
    auto* c = self(user_data);
    if (c->http_ == nullptr) return 0;
    return nghttp3_conn_unblock_stream(c->http_, stream_id) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int recv_rx_key(ngtcp2_conn* conn, ngtcp2_crypto_level level, void* user_data) {
    if (level != NGTCP2_CRYPTO_LEVEL_APPLICATION) return 0;
    auto* c = self(user_data);
    if (!c->early_data_ || ngtcp2_conn_get_early_data_rejected(conn)) {
      if (c->setup_http() != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int early_data_rejected(ngtcp2_conn*, void* user_data) {
    self(user_data)->on_early_data_rejected();
    return 0;
  }

  // nghttp3

  static Exchange* exchange_of(void* stream_user_data) { return static_cast<Exchange*>(stream_user_data); }

  static int h3_stream_close(nghttp3_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
    auto* c = self(user_data);
    auto it = c->streams_.find(stream_id);
    if (it != c->streams_.end()) {
      auto ex = it->second;
      if (!ex->finished()) {
        if (app_error_code == NGHTTP3_H3_NO_ERROR) {
          ex->complete();
        } else {
          ex->fail(HttpError::other("Remote reset: " + h3_error_name(app_error_code)));
        }
      }
    }
    return 0;
  }

  static void consume(H3Connection* c, int64_t stream_id, size_t n) {
    ngtcp2_conn_extend_max_stream_offset(c->conn_, stream_id, n);
    ngtcp2_conn_extend_max_offset(c->conn_, n);
  }

  static int h3_recv_data(nghttp3_conn*, int64_t stream_id, const uint8_t* data, size_t len, void* user_data,
                          void* stream_user_data) {
    auto* c = self(user_data);
    consume(c, stream_id, len);
    if (auto* ex = exchange_of(stream_user_data); ex != nullptr && !ex->finished()) {
      if (!ex->append_body(data, len)) c->stop_stream_later(stream_id);
    }
    return 0;
  }

  static int h3_deferred_consume(nghttp3_conn*, int64_t stream_id, size_t n, void* user_data, void*) {
    consume(self(user_data), stream_id, n);
    return 0;
  }

  static int h3_begin_headers(nghttp3_conn*, int64_t, void*, void* stream_user_data) {
    if (auto* ex = exchange_of(stream_user_data); ex != nullptr && !ex->head_done) {
      ex->status = 0;
      ex->response_headers.clear();
    }
    return 0;
  }

  static int h3_recv_header(nghttp3_conn*, int64_t, int32_t token, nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                            uint8_t, void*, void* stream_user_data) {
    auto* ex = exchange_of(stream_user_data);
    if (ex == nullptr || ex->head_done) return 0;
    auto n = nghttp3_rcbuf_get_buf(name);
    auto v = nghttp3_rcbuf_get_buf(value);
    std::string_view vs(reinterpret_cast<const char*>(v.base), v.len);
    if (token == NGHTTP3_QPACK_TOKEN__STATUS) {
      unsigned status = 0;
      for (char ch : vs) status = status * 10 + static_cast<unsigned>(ch - '0');
      ex->status = static_cast<std::uint16_t>(status);
    } else {
      ex->response_headers.emplace_back(std::string(reinterpret_cast<const char*>(n.base), n.len), std::string(vs));
    }
    return 0;
  }

  static int h3_end_headers(nghttp3_conn*, int64_t stream_id, int, void* user_data, void* stream_user_data) {
    auto* ex = exchange_of(stream_user_data);
    if (ex == nullptr || ex->head_done || ex->finished()) return 0;
    if (ex->status >= 100 && ex->status < 200) return 0;  // informational; the final head follows
    auto* c = self(user_data);
    ex->peer = c->peer_;
    ex->mark_head();
    if (auto length = announced_length(*ex); length && !ex->announced_length(*length)) {
      c->stop_stream_later(stream_id);
      return 0;
    }
    if (auto it = c->streams_.find(stream_id); c->in_io_ && it != c->streams_.end()) {
      c->heads_ready_.push_back(it->second);
    } else {
      ex->notify_head();
    }
    return 0;
  }

  static std::optional<std::uint64_t> announced_length(const Exchange& ex) {
    for (const auto& [name, value] : ex.response_headers) {
      if (name != "content-length") continue;  // QPACK field names are lower case
      std::uint64_t n = 0;
      for (char ch : value) {
        if (ch < '0' || ch > '9') return std::nullopt;
        if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
        n = n * 10 + static_cast<std::uint64_t>(ch - '0');
      }
      return n;
    }
    return std::nullopt;
  }

  static int h3_end_stream(nghttp3_conn*, int64_t, void*, void* stream_user_data) {
    if (auto* ex = exchange_of(stream_user_data); ex != nullptr) ex->complete();
    return 0;
  }

  static int h3_stop_sending(nghttp3_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
    auto* c = self(user_data);
    int rv = ngtcp2_conn_shutdown_stream_read(c->conn_, stream_id, app_error_code);
    return rv == 0 || rv == NGTCP2_ERR_STREAM_NOT_FOUND ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
  }

  static int h3_reset_stream(nghttp3_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
    auto* c = self(user_data);
    int rv = ngtcp2_conn_shutdown_stream_write(c->conn_, stream_id, app_error_code);
    return rv == 0 || rv == NGTCP2_ERR_STREAM_NOT_FOUND ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
  }

  static int h3_shutdown(nghttp3_conn*, int64_t id, void* user_data) {
    // GOAWAY: streams from `id` on were not and will not be processed.
    auto* c = self(user_data);
    c->goaway_ = true;
    std::vector<std::shared_ptr<Exchange>> moved;
    for (auto it = c->streams_.lower_bound(id); it != c->streams_.end();) {
      auto ex = it->second;
      if (!ex->head_done && !ex->finished()) {
        ngtcp2_conn_shutdown_stream(c->conn_, it->first, NGHTTP3_H3_REQUEST_CANCELLED);
        nghttp3_conn_set_stream_user_data(c->http_, it->first, nullptr);
        ex->reset_response();
        moved.push_back(ex);
        it = c->streams_.erase(it);
      } else {
        ++it;
      }
    }
    while (!c->pending_.empty()) {
      moved.push_back(std::move(c->pending_.front()));
      c->pending_.pop_front();
    }
    c->resubmit_declined(std::move(moved));
    return 0;
  }

  static nghttp3_ssize read_body(nghttp3_conn*, int64_t, nghttp3_vec* vec, size_t veccnt, uint32_t* pflags, void*,
                       void* stream_user_data) {
    auto* ex = exchange_of(stream_user_data);
    *pflags |= NGHTTP3_DATA_FLAG_EOF;
    if (ex == nullptr || veccnt == 0 || ex->body.empty()) return 0;
    vec[0].base = ex->body.data();
    vec[0].len = ex->body.size();
    return 1;
  }

  static int tls_ticket_hook(gnutls_session_t session, unsigned htype, unsigned, unsigned, const gnutls_datum_t*) {
    if (htype != GNUTLS_HANDSHAKE_NEW_SESSION_TICKET) return 0;
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    static_cast<H3Connection*>(ref->user_data)->on_ticket();
    return 0;
  }
};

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
  conn_ref_.get_conn = &H3Callbacks::get_conn;
  conn_ref_.user_data = this;
  keep_alive_ = kKeepAlive;
}

H3Connection::~H3Connection() {
  if (http_ != nullptr) nghttp3_conn_del(http_);
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
  if (tls_ != nullptr) gnutls_deinit(tls_);
}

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
  if (phase_ == Phase::Closed) return;
  if (ec) {
    terminate(HttpError::connect("failed to resolve " + target_.host, {ec.message()}), false);
    return;
  }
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
  read_loop();
  open_streams();
  flush();
  arm_timer();
}

std::optional<HttpError> H3Connection::setup_quic() {
  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.handshake_completed = &H3Callbacks::handshake_completed;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_stream_data = &H3Callbacks::recv_stream_data;
  cb.acked_stream_data_offset = &H3Callbacks::acked_stream_data_offset;
  cb.stream_close = &H3Callbacks::stream_close;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.extend_max_local_streams_bidi = &H3Callbacks::extend_max_local_streams_bidi;
  cb.rand = &H3Callbacks::rand;
  cb.get_new_connection_id = &H3Callbacks::get_new_connection_id;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.stream_reset = &H3Callbacks::stream_reset;
  cb.extend_max_stream_data = &H3Callbacks::extend_max_stream_data;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.stream_stop_sending = &H3Callbacks::stream_stop_sending;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.recv_rx_key = &H3Callbacks::recv_rx_key;
  cb.early_data_rejected = &H3Callbacks::early_data_rejected;
  cb.handshake_confirmed = &H3Callbacks::handshake_confirmed;
  cb.recv_stateless_reset = &H3Callbacks::recv_stateless_reset;

  ngtcp2_cid scid, dcid;
  scid.datalen = 17;
  dcid.datalen = 18;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  if (settings_.quic_trace) settings.log_printf = &quic_trace;
  settings.max_window = 48 * kMiB;
  settings.max_stream_window = 32 * kMiB;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = 4 * kMiB;
  params.initial_max_stream_data_bidi_remote = 256 * 1024;
  params.initial_max_stream_data_uni = 256 * 1024;
  params.initial_max_data = 8 * kMiB;
  params.initial_max_streams_bidi = 0;
  params.initial_max_streams_uni = 100;
  params.max_idle_timeout = kIdleTimeout;
  params.active_connection_id_limit = 7;

  ngtcp2_path path{
      {const_cast<sockaddr*>(local_.data()), static_cast<ngtcp2_socklen>(local_.size())},
      {const_cast<sockaddr*>(remote_.data()), static_cast<ngtcp2_socklen>(remote_.size())},
      nullptr,
  };
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                  nullptr, this);
  if (rv != 0) return HttpError::other("cannot create a QUIC connection", {ngtcp2_strerror(rv)});
  ngtcp2_conn_set_keep_alive_timeout(conn_, keep_alive_);

  if (auto err = setup_tls()) return err;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);

  // Resumption with early data: requests go out in the first flight.
  if (owner_ != nullptr) {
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
  int rv = gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return HttpError::other("cannot create a TLS session", {gnutls_strerror(rv)});
  if ((rv = gnutls_priority_set_direct(tls_, kPriority, nullptr)) != 0) {
    return HttpError::other("cannot set TLS priorities", {gnutls_strerror(rv)});
  }
  gnutls_handshake_set_hook_function(tls_, GNUTLS_HANDSHAKE_NEW_SESSION_TICKET, GNUTLS_HOOK_POST,
                                     &H3Callbacks::tls_ticket_hook);
  if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) {
    return HttpError::other("cannot configure the TLS session for QUIC");
  }
  gnutls_session_set_ptr(tls_, &conn_ref_);
  if ((rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, credentials_->get())) != 0) {
    return HttpError::other("cannot set TLS credentials", {gnutls_strerror(rv)});
  }
  static unsigned char h3[] = "h3";
  gnutls_datum_t alpn{h3, 2};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (!target_.ip_literal) {
    gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, target_.host.data(), target_.host.size());
  }
  // Verification against the trust store with the host name (or the IP
  // address of a literal) checked; there is no switch to turn it off.
  gnutls_session_set_verify_cert(tls_, target_.host.c_str(), 0);
  return std::nullopt;
}

int H3Connection::setup_http() {
  if (http_ != nullptr) return 0;
  if (ngtcp2_conn_get_max_local_streams_uni(conn_) < 3) return -1;
  nghttp3_callbacks cb{};
  cb.stream_close = &H3Callbacks::h3_stream_close;
  cb.recv_data = &H3Callbacks::h3_recv_data;
  cb.deferred_consume = &H3Callbacks::h3_deferred_consume;
  cb.begin_headers = &H3Callbacks::h3_begin_headers;
  cb.recv_header = &H3Callbacks::h3_recv_header;
  cb.end_headers = &H3Callbacks::h3_end_headers;
  cb.stop_sending = &H3Callbacks::h3_stop_sending;
  cb.end_stream = &H3Callbacks::h3_end_stream;
  cb.reset_stream = &H3Callbacks::h3_reset_stream;
  cb.shutdown = &H3Callbacks::h3_shutdown;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  // The library default, kept on purpose: with a dynamic table for the
  // server's header blocks, responses blocked on the encoder stream lost
  // their header section under nghttp3 0.8.
  settings.qpack_max_dtable_capacity = 0;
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
  exchange->submitted_at = Clock::now();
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
  if (phase_ == Phase::Handshaking || phase_ == Phase::Established) after_io();
}

void H3Connection::open_streams() {
  if (http_ == nullptr || conn_ == nullptr || phase_ == Phase::Closed || goaway_) return;
  while (!pending_.empty()) {
    int64_t sid = -1;
    int rv = ngtcp2_conn_open_bidi_stream(conn_, &sid, nullptr);
    if (rv != 0) break;  // no stream credit: wait for MAX_STREAMS
    auto ex = std::move(pending_.front());
    pending_.pop_front();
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
  lowered.reserve(ex->headers.size());
  std::string content_length = std::to_string(ex->body.size());
  std::vector<nghttp3_nv> nva;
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
  nghttp3_data_reader dr{&H3Callbacks::read_body};
  return nghttp3_conn_submit_request(http_, stream_id, nva.data(), nva.size(), ex->body.empty() ? nullptr : &dr,
                                     ex.get());
}

void H3Connection::cancel(const std::shared_ptr<Exchange>& exchange, HttpError why) {
  if (why.kind == HttpError::Kind::ResponseTimeout && presumed_dead(*exchange)) {
    // The next request must not go to a peer that has likely lost the
    // connection (crashed and restarted, or never confirmed the handshake).
    retired_ = true;
  }
  if (auto it = std::ranges::find(pending_, exchange); it != pending_.end()) {
    pending_.erase(it);
    exchange->fail(std::move(why));
    maybe_finish_retired();
    return;
  }
  auto it = streams_.find(exchange->stream_id);
  if (it == streams_.end() || it->second != exchange) {
    exchange->fail(std::move(why));
    return;
  }
  exchange->fail(std::move(why));
  if (conn_ != nullptr && phase_ != Phase::Closed) {
    if (http_ != nullptr) nghttp3_conn_set_stream_user_data(http_, exchange->stream_id, nullptr);
    ngtcp2_conn_shutdown_stream(conn_, exchange->stream_id, NGHTTP3_H3_REQUEST_CANCELLED);
    // The entry stays until the stream closes: the library may still point
    // into the request body.
    after_io();
  }
  maybe_finish_retired();
}

bool H3Connection::presumed_dead(const Exchange& ex) const {
  if (!confirmed_) return true;
  // Nothing heard during the second half of the wait, though pings went
  // out several times in it (see submit()).
  auto window = static_cast<ngtcp2_tstamp>((ex.sent_at ? ex.head_timeout : ex.stall_timeout).count()) / 2;
  return now_ts() - last_rx_ > window;
}

bool H3Connection::idle() const {
  return pending_.empty() && std::ranges::all_of(streams_, [](const auto& kv) { return kv.second->finished(); });
}

void H3Connection::stop_stream_later(std::int64_t stream_id) {
  // Not from inside the library's callbacks: resetting reenters it.
  asio::post(strand_, [self = shared_from_this(), stream_id] {
    auto it = self->streams_.find(stream_id);
    if (it == self->streams_.end()) return;
    auto ex = it->second;
    self->cancel(ex, ex->error ? *ex->error : HttpError::other("request cancelled"));
  });
}

void H3Connection::resubmit_declined(std::vector<std::shared_ptr<Exchange>> moved) {
  std::vector<std::shared_ptr<Exchange>> again;
  for (auto& ex : moved) {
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
    if (owner != nullptr && !alive.expired()) {
      owner->resubmit(std::move(again));
      return;
    }
    for (auto& ex : again) ex->fail(HttpError::other("connection closed by the server (GOAWAY)"));
  });
}

std::string H3Connection::ticket_key() const { return settings_.ticket_scope + "\n" + target_.server_key(); }

bool H3Connection::accepts_new_requests() const {
  if (phase_ == Phase::Closed || goaway_ || retired_) return false;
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
  retired_ = true;
  maybe_finish_retired();
}

void H3Connection::maybe_finish_retired() {
  if (retired_ && idle() && phase_ != Phase::Closed) close(HttpError::other("connection retired"));
}

void H3Connection::close(HttpError why) { terminate(std::move(why), true); }

// ---------------------------------------------------------------------------
// I/O

void H3Connection::read_loop() {
  // Wait for readability, then drain: one system call less per batch than
  // a receive operation, which first tries to read speculatively.
  socket_.async_wait(asio::ip::udp::socket::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
    if (self->phase_ == Phase::Closed) return;
    if (ec) {
      self->on_socket_error(ec);
      return;
    }
    self->in_io_ = true;
    bool failed = false;
    for (int i = 0; i < 64 && self->phase_ != Phase::Closed; ++i) {
      asio::error_code rec;
      std::size_t n = self->socket_.receive(asio::buffer(self->rx_buf_), 0, rec);
      if (rec == asio::error::would_block || rec == asio::error::try_again) break;
      if (rec) {
        self->in_io_ = false;
        self->notify_heads();
        self->on_socket_error(rec);
        failed = true;
        break;
      }
      self->on_datagram(self->rx_buf_.data(), n);
    }
    if (failed) return;
    self->in_io_ = false;
    self->notify_heads();
    if (self->phase_ == Phase::Closed) return;
    self->after_io();
    if (self->phase_ != Phase::Closed) self->read_loop();
  });
}

void H3Connection::notify_heads() {
  auto ready = std::move(heads_ready_);
  heads_ready_.clear();
  for (auto& ex : ready) ex->notify_head();
}

void H3Connection::on_socket_error(const asio::error_code& ec) {
  if (ec == asio::error::operation_aborted) return;
  if (ec == asio::error::connection_refused) {
    if (phase_ == Phase::Handshaking && endpoint_index_ + 1 < endpoints_.size()) {
      ++endpoint_index_;
      connect_next();
      return;
    }
    terminate(HttpError::connect("connection refused (ICMP port unreachable)",
                                 {"UDP to " + peer_.to_string() + ": " + ec.message()}),
              false);
    return;
  }
  if (ec == asio::error::host_unreachable || ec == asio::error::network_unreachable) {
    terminate(HttpError::connect("network unreachable (ICMP)", {"UDP to " + peer_.to_string() + ": " + ec.message()}),
              false);
    return;
  }
  terminate(HttpError::other("UDP socket error", {ec.message()}), false);
}

void H3Connection::on_datagram(const std::uint8_t* data, std::size_t len) {
  if (conn_ == nullptr || phase_ == Phase::Closed) return;
  ngtcp2_path path{
      {const_cast<sockaddr*>(local_.data()), static_cast<ngtcp2_socklen>(local_.size())},
      {const_cast<sockaddr*>(remote_.data()), static_cast<ngtcp2_socklen>(remote_.size())},
      nullptr,
  };
  ngtcp2_pkt_info pi{};
  auto now = now_ts();
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, len, now);
  if (rv != 0) {
    handle_ngtcp2_error(rv);
    return;
  }
  last_rx_ = now;
}

void H3Connection::handle_ngtcp2_error(int rv) {
  if (stateless_reset_) {
    terminate(HttpError::other("stateless reset received: the server lost the connection's state"), false);
    return;
  }
  if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
    std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    std::string detail =
        (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION ? h3_error_name(ccerr.error_code)
                                                                           : "QUIC error " + std::to_string(ccerr.error_code));
    if (!reason.empty()) detail += ": " + reason;
    if (phase_ == Phase::Handshaking) {
      terminate(HttpError::connect("connection closed by the server during the handshake", {detail}), false);
    } else {
      terminate(HttpError::other("connection closed by the server", {detail}), false);
    }
    return;
  }
  if (rv == NGTCP2_ERR_CRYPTO) {
    terminate(crypto_failure(), true);
    return;
  }
  if (rv == NGTCP2_ERR_DROP_CONN) {
    terminate(HttpError::other("connection dropped", {ngtcp2_strerror(rv)}), false);
    return;
  }
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    terminate(phase_ == Phase::Handshaking ? HttpError::timeout("QUIC handshake timed out")
                                           : HttpError::timeout("connection idle timeout"),
              false);
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    terminate(HttpError::timeout("QUIC handshake timed out", {"no answer from " + peer_.to_string()}), false);
    return;
  }
  HttpError err = phase_ == Phase::Handshaking ? HttpError::connect("QUIC handshake failed", {ngtcp2_strerror(rv)})
                                               : HttpError::other("QUIC connection failed", {ngtcp2_strerror(rv)});
  terminate(std::move(err), true);
}

HttpError H3Connection::crypto_failure() const {
  unsigned status = tls_ != nullptr ? gnutls_session_get_verify_cert_status(tls_) : 0;
  if (status != 0) {
    return HttpError::connect("TLS handshake failed: the server certificate is not trusted",
                              {describe_verify_status(status)});
  }
  uint8_t alert = conn_ != nullptr ? ngtcp2_conn_get_tls_alert(conn_) : 0;
  std::string cause = alert != 0 ? std::string("TLS alert: ") +
                                       gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert))
                                 : "TLS error";
  return HttpError::connect("TLS handshake failed", {cause});
}

void H3Connection::after_io() {
  if (phase_ == Phase::Closed || conn_ == nullptr || in_io_) return;
  open_streams();
  flush();
  if (phase_ != Phase::Closed) arm_timer();
}

void H3Connection::flush() {
  if (conn_ == nullptr || phase_ == Phase::Closed) return;
  if (!blocked_tx_.empty()) return;  // waiting until the socket is writable
  auto max_payload = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
  auto max_pkts = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / max_payload);
  std::size_t pkts = 0;
  auto ts = now_ts();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  std::array<nghttp3_vec, 16> vec;
  for (;;) {
    int64_t stream_id = -1;
    int fin = 0;
    nghttp3_ssize veccnt = 0;
    if (http_ != nullptr && ngtcp2_conn_get_max_data_left(conn_) > 0) {
      veccnt = nghttp3_conn_writev_stream(http_, &stream_id, &fin, vec.data(), vec.size());
      if (veccnt < 0) {
        terminate(HttpError::other("HTTP/3 error", {nghttp3_strerror(static_cast<int>(veccnt))}), true);
        return;
      }
    }
    ngtcp2_ssize ndatalen = -1;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_pkt_info pi{};
    auto nwrite = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, tx_buf_.data(), max_payload, &ndatalen, flags,
                                            stream_id, reinterpret_cast<const ngtcp2_vec*>(vec.data()),
                                            static_cast<size_t>(veccnt), ts);
    if (nwrite < 0) {
      switch (nwrite) {
        case NGTCP2_ERR_STREAM_DATA_BLOCKED:
          nghttp3_conn_block_stream(http_, stream_id);
          continue;
        case NGTCP2_ERR_STREAM_SHUT_WR:
          nghttp3_conn_shutdown_stream_write(http_, stream_id);
          continue;
        case NGTCP2_ERR_WRITE_MORE:
          if (nghttp3_conn_add_write_offset(http_, stream_id, static_cast<size_t>(ndatalen)) != 0) {
            terminate(HttpError::other("HTTP/3 error while writing"), true);
            return;
          }
          request_written(stream_id, static_cast<std::size_t>(ndatalen), fin && vec_bytes(vec, veccnt) == static_cast<std::size_t>(ndatalen));
          continue;
        default:
          handle_ngtcp2_error(static_cast<int>(nwrite));
          return;
      }
    }
    if (ndatalen >= 0 && http_ != nullptr) {
      if (nghttp3_conn_add_write_offset(http_, stream_id, static_cast<size_t>(ndatalen)) != 0) {
        terminate(HttpError::other("HTTP/3 error while writing"), true);
        return;
      }
      request_written(stream_id, static_cast<std::size_t>(ndatalen),
                      fin && vec_bytes(vec, veccnt) == static_cast<std::size_t>(ndatalen));
    }
    if (nwrite == 0) {
      ngtcp2_conn_update_pkt_tx_time(conn_, ts);
      return;
    }
    if (!send_datagram(tx_buf_.data(), static_cast<std::size_t>(nwrite))) {
      ngtcp2_conn_update_pkt_tx_time(conn_, ts);
      return;
    }
    if (++pkts >= max_pkts) {
      // Pacing: the timer brings us back when the next burst is due.
      ngtcp2_conn_update_pkt_tx_time(conn_, ts);
      return;
    }
  }
}

void H3Connection::request_written(std::int64_t stream_id, std::size_t datalen, bool whole) {
  if (stream_id < 0 || !ngtcp2_is_bidi_stream(stream_id)) return;
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  if (datalen > 0) it->second->progressed();
  if (whole) it->second->request_sent();
}

// False when sending must pause (socket full, or the connection failed).
bool H3Connection::send_datagram(const std::uint8_t* data, std::size_t len) {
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

void H3Connection::wait_writable() {
  if (write_waiting_) return;
  write_waiting_ = true;
  socket_.async_wait(asio::ip::udp::socket::wait_write, [self = shared_from_this()](const asio::error_code& ec) {
    self->write_waiting_ = false;
    if (ec || self->phase_ == Phase::Closed) return;
    auto pending = std::move(self->blocked_tx_);
    self->blocked_tx_.clear();
    if (!pending.empty() && !self->send_datagram(pending.data(), pending.size())) return;
    self->after_io();
  });
}

void H3Connection::arm_timer() {
  if (conn_ == nullptr || phase_ == Phase::Closed) return;
  auto expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry == UINT64_MAX) return;  // a timer still armed fires harmlessly
  auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry));
  // Re-arming costs a system call; a timer already due earlier than the new
  // expiry just fires early and arms again then.
  if (armed_for_ && *armed_for_ <= at) return;
  armed_for_ = at;
  timer_.expires_at(at);
  timer_.async_wait([self = shared_from_this(), at](const asio::error_code& ec) {
    if (ec || self->phase_ == Phase::Closed) return;
    if (self->armed_for_ == at) self->armed_for_.reset();
    self->on_timer();
  });
}

void H3Connection::on_timer() {
  if (conn_ == nullptr) return;
  int rv = ngtcp2_conn_handle_expiry(conn_, now_ts());
  if (rv != 0) {
    handle_ngtcp2_error(rv);
    return;
  }
  after_io();
}

// ---------------------------------------------------------------------------
// Events

int H3Connection::on_handshake_completed() {
  phase_ = Phase::Established;
  last_rx_ = now_ts();
  if (early_data_ && (gnutls_session_get_flags(tls_) & GNUTLS_SFLAGS_EARLY_DATA) == 0) {
    // GnuTLS does not tell ngtcp2 that the server refused the early data;
    // without this the early requests would be lost.
    if (owner_ != nullptr) owner_->stats().early_data_rejected++;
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
  if (http_ == nullptr) {
    ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, len);
    ngtcp2_conn_extend_max_offset(conn_, len);
    return 0;
  }
  auto consumed = nghttp3_conn_read_stream(http_, stream_id, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
  if (consumed < 0) return -1;
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, static_cast<uint64_t>(consumed));
  ngtcp2_conn_extend_max_offset(conn_, static_cast<uint64_t>(consumed));
  return 0;
}

int H3Connection::on_stream_close(std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code) {
  if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) == 0) app_error_code = NGHTTP3_H3_NO_ERROR;
  if (http_ != nullptr) {
    int rv = nghttp3_conn_close_stream(http_, stream_id, app_error_code);
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return -1;
    if (rv == NGHTTP3_ERR_STREAM_NOT_FOUND && !ngtcp2_is_bidi_stream(stream_id)) {
      ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    }
  }
  if (!ngtcp2_is_bidi_stream(stream_id)) {
    if (http_ != nullptr && !ngtcp2_conn_is_local_stream(conn_, stream_id)) ngtcp2_conn_extend_max_streams_uni(conn_, 1);
  }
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
  if (gnutls_session_get_data2(tls_, &data) != 0) return;
  Ticket t;
  t.session.assign(data.data, data.data + data.size);
  gnutls_free(data.data);
  const auto* params = ngtcp2_conn_get_remote_transport_params(conn_);
  if (params == nullptr) return;
  std::array<std::uint8_t, 256> buf;
  auto n = ngtcp2_encode_transport_params(buf.data(), buf.size(), NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS,
                                          params);
  if (n < 0) return;
  t.transport_params.assign(buf.data(), buf.data() + n);
  ticket_cache::store(ticket_key(), std::move(t));
}

// ---------------------------------------------------------------------------

void H3Connection::fail_all(const HttpError& why) {
  auto pending = std::move(pending_);
  pending_.clear();
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& ex : pending) ex->fail(why);
  for (auto& [id, ex] : streams) ex->fail(why);
}

void H3Connection::terminate(HttpError why, bool send_close) {
  if (phase_ == Phase::Closed) return;
  auto self = shared_from_this();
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
  phase_ = Phase::Closed;
  asio::error_code ec;
  resolver_.cancel();
  timer_.cancel();
  socket_.close(ec);
  fail_all(why);
  if (owner_ != nullptr) owner_->connection_closed(this);
}

}  // namespace vessa_http::detail
