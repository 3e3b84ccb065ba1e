// Link set-up: QUIC parameters, TLS with ALPN, session tickets for
// resumption with early data, and the handshake's end.
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <array>
#include <cstdarg>
#include <cstdio>

#include "quic_link.hpp"
#include "h3_ticket_cache.hpp"

namespace vessa_http::detail {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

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

}  // namespace

std::optional<HttpError> QuicLink::setup_quic() {
  ngtcp2_callbacks cb = callbacks();

  // Both connection IDs are random and within QUIC's 20-byte limit; dcid is the client-chosen
  // destination that the server's Initial keys derive from.
  ngtcp2_cid scid, dcid;
  scid.datalen = 17;
  dcid.datalen = 18;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  if (quic_trace_) settings.log_printf = &quic_trace;
  // Flow-control auto-tuning may grow the connection window up to 48 MiB and each stream's window
  // up to 32 MiB; the transport parameters below are only the starting credit.
  settings.max_window = 48 * kMiB;
  settings.max_stream_window = 32 * kMiB;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // Streams the client opens get 4 MiB of receive credit, server-opened streams 256 KiB, with 8
  // MiB across the whole connection.
  params.initial_max_stream_data_bidi_local = 4 * kMiB;
  params.initial_max_stream_data_bidi_remote = 256 * 1024;
  params.initial_max_stream_data_uni = 256 * 1024;
  params.initial_max_data = 8 * kMiB;
  // The server may open no bidirectional streams, and up to 100 unidirectional ones such as
  // HTTP/3's control and QPACK streams.
  params.initial_max_streams_bidi = 0;
  params.initial_max_streams_uni = 100;
  params.max_idle_timeout = kIdleTimeout;
  params.active_connection_id_limit = 7;

  // Borrows the addresses held by local_ and remote_; ngtcp2's path type takes non-const pointers,
  // hence the casts.
  ngtcp2_path path{
      {const_cast<sockaddr*>(local_.data()), static_cast<ngtcp2_socklen>(local_.size())},
      {const_cast<sockaddr*>(remote_.data()), static_cast<ngtcp2_socklen>(remote_.size())},
      nullptr,
  };
  // Passing `this` as user data is how the callbacks from callbacks() reach this link.
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                  nullptr, this);
  if (rv != 0) return HttpError::other("cannot create a QUIC connection", {ngtcp2_strerror(rv)});
  // Applied again in on_handshake_completed once the phase becomes Established.
  apply_keep_alive();

  if (auto err = setup_tls()) return err;
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);

  // Resumption with early data: requests go out in the first flight.
  if (auto* stats = user_.stats()) {
    // The key mixes the trust store's digest with the server key, so a ticket is resumed only
    // under the same trusted content and server.
    if (auto t = ticket_cache::find(ticket_key()); t) {
      ngtcp2_transport_params early;
      // Both the saved session and the saved server parameters must be usable; if either fails,
      // the handshake goes ahead without early data.
      bool ok = gnutls_session_set_data(tls_, t->session.data(), t->session.size()) == 0 &&
                ngtcp2_decode_transport_params(&early, NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS,
                                               t->transport_params.data(), t->transport_params.size()) == 0;
      if (ok) {
        // early_data_ marks the attempt for on_rx_key and on_handshake_completed.
        ngtcp2_conn_set_early_remote_transport_params(conn_, &early);
        early_data_ = true;
        stats->early_data_attempts++;
        // HTTP/3 starts here rather than in on_rx_key, so that requests can be written as 0-RTT
        // before the handshake ends.
        if (user_.start_application() != 0) return HttpError::other("cannot set up HTTP/3 for early data");
      }
    }
  }
  return std::nullopt;
}

std::optional<HttpError> QuicLink::setup_tls() {
  // QUIC carries no EndOfEarlyData message, so GnuTLS must not expect one.
  int rv = gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return HttpError::other("cannot create a TLS session", {gnutls_strerror(rv)});
  if ((rv = gnutls_priority_set_direct(tls_, kPriority, nullptr)) != 0) {
    return HttpError::other("cannot set TLS priorities", {gnutls_strerror(rv)});
  }
  watch_tickets(tls_);
  if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) {
    return HttpError::other("cannot configure the TLS session for QUIC");
  }
  // conn_ref_ is how ngtcp2's GnuTLS glue finds the connection from the TLS session.
  gnutls_session_set_ptr(tls_, &conn_ref_);
  if ((rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, credentials_->get())) != 0) {
    return HttpError::other("cannot set TLS credentials", {gnutls_strerror(rv)});
  }
  // Static so that the buffer outlives this call; the length 2 leaves out the terminating NUL.
  // MANDATORY makes the handshake fail unless the server picks h3.
  static unsigned char h3[] = "h3";
  gnutls_datum_t alpn{h3, 2};
  gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  // Server name indication carries DNS names only, so IP literals send none.
  if (!target_.ip_literal) {
    gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, target_.host.data(), target_.host.size());
  }
  // Verification against the trust store with the host name (or the IP
  // address of a literal) checked; there is no switch to turn it off.
  gnutls_session_set_verify_cert2(tls_, credentials_->server_checks(target_.host), 2, 0);
  return std::nullopt;
}

std::string QuicLink::ticket_key() const {
  return ticket_cache::key(credentials_->digest(), target_.server_key());
}

int QuicLink::on_handshake_completed() {
  phase_ = Phase::Established;
  last_rx_ = now_ts();
  apply_keep_alive();
  // After an attempt, GnuTLS's session flags lacking early data are what show that the server
  // refused it.
  const bool rejected = early_data_ && (gnutls_session_get_flags(tls_) & GNUTLS_SFLAGS_EARLY_DATA) == 0;
  if (rejected) {
    // GnuTLS does not tell ngtcp2 that the server refused the early data;
    // without this the early requests would be lost.
    if (auto* stats = user_.stats()) stats->early_data_rejected++;
    // A failure makes the callback return -1, which ngtcp2 treats as fatal.
    if (ngtcp2_conn_early_data_rejected(conn_) != 0) return -1;
  }
  // The HTTP/3 layer learns whether its early requests must be sent again.
  return user_.established(rejected);
}

// Only the 1-RTT read key matters. Without early data, or once it was rejected, HTTP/3 starts
// here; accepted early data already started it in setup_quic.
int QuicLink::on_rx_key(ngtcp2_crypto_level level) {
  if (level != NGTCP2_CRYPTO_LEVEL_APPLICATION) return 0;
  if (!early_data_ || ngtcp2_conn_get_early_data_rejected(conn_)) return user_.start_application();
  return 0;
}

void QuicLink::on_ticket() {
  // Tickets are saved under the same condition setup_quic uses to look them up: stats present.
  if (user_.stats() == nullptr || conn_ == nullptr) return;
  gnutls_datum_t data{};
  if (gnutls_session_get_data2(tls_, &data) != 0) return;
  Ticket t;
  t.session.assign(data.data, data.data + data.size);
  gnutls_free(data.data);
  const auto* params = ngtcp2_conn_get_remote_transport_params(conn_);
  if (params == nullptr) return;
  // If the encoded parameters exceed 256 bytes, the encoder returns a negative error and no ticket
  // is stored.
  std::array<std::uint8_t, 256> buf;
  auto n = ngtcp2_encode_transport_params(buf.data(), buf.size(), NGTCP2_TRANSPORT_PARAMS_TYPE_ENCRYPTED_EXTENSIONS,
                                          params);
  if (n < 0) return;
  t.transport_params.assign(buf.data(), buf.data() + n);
  // Stores the session alongside the parameters that setup_quic decodes as the server's early
  // parameters.
  ticket_cache::store(ticket_key(), std::move(t));
}

}  // namespace vessa_http::detail
