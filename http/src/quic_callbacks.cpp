// Callbacks of ngtcp2 and GnuTLS: the link's own, and stream events, which
// go to its user.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstdint>

#include "quic_link.hpp"

namespace vessa_http::detail {

// Static trampolines for ngtcp2 and GnuTLS: each recovers the QuicLink from user_data and forwards
// to it or to its user_, and being a nested type it reaches private members such as confirmed_.
struct QuicLink::Callbacks {
  static QuicLink& link(void* user_data) { return *static_cast<QuicLink*>(user_data); }
  // Collapses any nonzero result into NGTCP2_ERR_CALLBACK_FAILURE, the failure code ngtcp2 takes
  // from a callback, so the link's and user's own codes never reach the library.
  static int result(int rv) { return rv == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE; }

  // ngtcp2's source of randomness, drawn at GnuTLS's GNUTLS_RND_RANDOM level like the connection
  // IDs below.
  static void rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
    gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
  }

  // Fills a new connection ID of the requested length and its NGTCP2_STATELESS_RESET_TOKENLEN-byte
  // stateless reset token from GnuTLS's random source; either draw failing fails the callback.
  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
    if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = cidlen;
    if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int handshake_completed(ngtcp2_conn*, void* user_data) {
    return result(link(user_data).on_handshake_completed());
  }

  static int handshake_confirmed(ngtcp2_conn*, void* user_data) {
    link(user_data).confirmed_ = true;
    return 0;
  }

  static int recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
    // The library then reports draining; this tells that apart from a close.
    link(user_data).stateless_reset_ = true;
    return 0;
  }

  // ngtcp2 hands stream bytes over in order, so the offset is not passed on.
  static int recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                              size_t len, void* user_data, void*) {
    return result(link(user_data).user_.stream_data(flags, stream_id, data, len));
  }

  static int acked_stream_data_offset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t datalen,
                                      void* user_data, void*) {
    return result(link(user_data).user_.stream_acked(stream_id, datalen));
  }

  static int stream_close(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t app_error_code,
                          void* user_data, void*) {
    return result(link(user_data).user_.stream_closed(flags, stream_id, app_error_code));
  }

  static int stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error_code, void* user_data,
                          void*) {
    return result(link(user_data).user_.stream_reset(stream_id, app_error_code));
  }

  static int stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t, void* user_data, void*) {
    return result(link(user_data).user_.stop_sending(stream_id));
  }

  static int extend_max_local_streams_bidi(ngtcp2_conn*, uint64_t, void* user_data) {
    // Opening streams from inside the library's packet processing is fine:
    // submission only queues frames.
    link(user_data).user_.open_streams();
    return 0;
  }

  static int extend_max_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t, void* user_data, void*) {
    return result(link(user_data).user_.stream_credit(stream_id));
  }

  static int recv_rx_key(ngtcp2_conn*, ngtcp2_crypto_level level, void* user_data) {
    return result(link(user_data).on_rx_key(level));
  }

  // The server refused the 0-RTT data; streams_voided lets the user account for the streams it
  // carried, and the callback itself reports success.
  static int early_data_rejected(ngtcp2_conn*, void* user_data) {
    link(user_data).user_.streams_voided();
    return 0;
  }

  // Runs after GnuTLS handles a handshake message, and acts only on NewSessionTicket. The
  // session's pointer is the ngtcp2_crypto_conn_ref whose user_data is the QuicLink, as the cast
  // expects.
  static int tls_ticket_hook(gnutls_session_t session, unsigned htype, unsigned, unsigned, const gnutls_datum_t*) {
    if (htype != GNUTLS_HANDSHAKE_NEW_SESSION_TICKET) return 0;
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    static_cast<QuicLink*>(ref->user_data)->on_ticket();
    return 0;
  }
};

ngtcp2_callbacks QuicLink::callbacks() {
  // Value-initialised, so any callback not assigned below is null.
  ngtcp2_callbacks cb{};
  // The ngtcp2_crypto_* entries come from ngtcp2's GnuTLS crypto helper and handle handshake,
  // packet protection, retry, key update and version negotiation; the rest route into the link.
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.handshake_completed = &Callbacks::handshake_completed;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_stream_data = &Callbacks::recv_stream_data;
  cb.acked_stream_data_offset = &Callbacks::acked_stream_data_offset;
  cb.stream_close = &Callbacks::stream_close;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.extend_max_local_streams_bidi = &Callbacks::extend_max_local_streams_bidi;
  cb.rand = &Callbacks::rand;
  cb.get_new_connection_id = &Callbacks::get_new_connection_id;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.stream_reset = &Callbacks::stream_reset;
  cb.extend_max_stream_data = &Callbacks::extend_max_stream_data;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.stream_stop_sending = &Callbacks::stream_stop_sending;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.recv_rx_key = &Callbacks::recv_rx_key;
  cb.early_data_rejected = &Callbacks::early_data_rejected;
  cb.handshake_confirmed = &Callbacks::handshake_confirmed;
  cb.recv_stateless_reset = &Callbacks::recv_stateless_reset;
  return cb;
}

// Installs tls_ticket_hook as a post hook for NewSessionTicket on this TLS session; it must be
// installed before the session receives tickets, or it misses them.
void QuicLink::watch_tickets(gnutls_session_t tls) {
  gnutls_handshake_set_hook_function(tls, GNUTLS_HANDSHAKE_NEW_SESSION_TICKET, GNUTLS_HOOK_POST,
                                     &Callbacks::tls_ticket_hook);
}

}  // namespace vessa_http::detail
