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
    self(user_data)->on_stateless_reset();
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                              size_t len, void* user_data, void*) {
    return self(user_data)->on_recv_stream_data(flags, stream_id, data, len) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int acked_stream_data_offset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t datalen,
                                      void* user_data, void*) {
    self(user_data)->note_acked(stream_id);
    return self(user_data)->on_acked(stream_id, datalen) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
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
    return self(user_data)->on_stop_sending(stream_id) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int extend_max_local_streams_bidi(ngtcp2_conn*, uint64_t, void* user_data) {
    // Opening streams from inside the library's packet processing is fine:
    // submission only queues frames.
    self(user_data)->open_streams();
    return 0;
  }

  static int extend_max_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t, void* user_data, void*) {
    return self(user_data)->on_stream_credit(stream_id) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int recv_rx_key(ngtcp2_conn*, ngtcp2_crypto_level level, void* user_data) {
    return self(user_data)->on_rx_key(level) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int early_data_rejected(ngtcp2_conn*, void* user_data) {
    self(user_data)->on_early_data_rejected();
    return 0;
  }

  // nghttp3

  static Exchange* exchange_of(void* stream_user_data) { return static_cast<Exchange*>(stream_user_data); }

  static int h3_stream_close(nghttp3_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
    self(user_data)->on_h3_stream_close(stream_id, app_error_code);
    return 0;
  }

  static int h3_recv_data(nghttp3_conn*, int64_t stream_id, const uint8_t* data, size_t len, void* user_data,
                          void* stream_user_data) {
    self(user_data)->on_response_data(stream_id, exchange_of(stream_user_data), data, len);
    return 0;
  }

  static int h3_deferred_consume(nghttp3_conn*, int64_t stream_id, size_t n, void* user_data, void*) {
    self(user_data)->consume(stream_id, n);
    return 0;
  }

  static int h3_begin_headers(nghttp3_conn*, int64_t, void* user_data, void* stream_user_data) {
    self(user_data)->on_begin_headers(exchange_of(stream_user_data));
    return 0;
  }

  static std::string_view view(nghttp3_rcbuf* buf) {
    auto b = nghttp3_rcbuf_get_buf(buf);
    return {reinterpret_cast<const char*>(b.base), b.len};
  }

  static int h3_recv_header(nghttp3_conn*, int64_t stream_id, int32_t token, nghttp3_rcbuf* name,
                            nghttp3_rcbuf* value, uint8_t, void* user_data, void* stream_user_data) {
    self(user_data)->on_header(stream_id, exchange_of(stream_user_data), token, view(name), view(value));
    return 0;
  }

  static int h3_begin_trailers(nghttp3_conn*, int64_t, void* user_data, void* stream_user_data) {
    self(user_data)->on_begin_trailers(exchange_of(stream_user_data));
    return 0;
  }

  static int h3_recv_trailer(nghttp3_conn*, int64_t stream_id, int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                             uint8_t, void* user_data, void* stream_user_data) {
    self(user_data)->on_trailer(stream_id, exchange_of(stream_user_data), view(name), view(value));
    return 0;
  }

  static int h3_end_headers(nghttp3_conn*, int64_t stream_id, int, void* user_data, void* stream_user_data) {
    self(user_data)->on_end_headers(stream_id, exchange_of(stream_user_data));
    return 0;
  }

  static int h3_end_stream(nghttp3_conn*, int64_t stream_id, void* user_data, void*) {
    self(user_data)->settle_stream(stream_id, Ending::completed());
    return 0;
  }

  static int h3_stop_sending(nghttp3_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
    return self(user_data)->on_h3_stop_sending(stream_id, app_error_code) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
  }

  static int h3_reset_stream(nghttp3_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
    return self(user_data)->on_h3_reset_stream(stream_id, app_error_code) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
  }

  static int h3_shutdown(nghttp3_conn*, int64_t id, void* user_data) {
    self(user_data)->on_goaway(id);
    return 0;
  }

  static nghttp3_ssize read_body(nghttp3_conn*, int64_t, nghttp3_vec* vec, size_t veccnt, uint32_t* pflags, void*,
                                 void* stream_user_data) {
    *pflags |= NGHTTP3_DATA_FLAG_EOF;
    return H3Connection::request_body(exchange_of(stream_user_data), vec, veccnt);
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
  cb.begin_trailers = &H3Callbacks::h3_begin_trailers;
  cb.recv_trailer = &H3Callbacks::h3_recv_trailer;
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
