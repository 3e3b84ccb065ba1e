#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <asio/post.hpp>
#include <cstdint>
#include <optional>

#include "h3_connection.hpp"

namespace vessa_http::detail {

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
    if (auto it = c->streams_.find(stream_id); it != c->streams_.end()) c->settle_closed(*it->second, app_error_code);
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

  static int h3_end_stream(nghttp3_conn*, int64_t, void* user_data, void* stream_user_data) {
    if (auto* ex = exchange_of(stream_user_data); ex != nullptr) self(user_data)->settle(*ex, std::nullopt);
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
    c->requeue_streams(id, H3Connection::Requeue::Elsewhere);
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

ngtcp2_conn* h3_get_conn(ngtcp2_crypto_conn_ref* ref) { return H3Callbacks::get_conn(ref); }

ngtcp2_callbacks h3_quic_callbacks() {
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
  return cb;
}

nghttp3_callbacks h3_http_callbacks() {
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
  return cb;
}

nghttp3_read_data_callback h3_body_reader() { return &H3Callbacks::read_body; }

void h3_watch_tickets(gnutls_session_t tls) {
  gnutls_handshake_set_hook_function(tls, GNUTLS_HANDSHAKE_NEW_SESSION_TICKET, GNUTLS_HOOK_POST,
                                     &H3Callbacks::tls_ticket_hook);
}

}  // namespace vessa_http::detail
