// The link's failures as the errors callers see: socket errors, the
// library's verdicts, and TLS failures with their alert.
#include <string>

#include "h3_errors.hpp"
#include "quic_link.hpp"

namespace vessa_http::detail {

void QuicLink::on_socket_error(const asio::error_code& ec) {
  // Closing the socket (in terminate, or when connect_next moves to another address) aborts its
  // pending waits; those endings are expected and must not fail the new attempt.
  if (ec == asio::error::operation_aborted) return;
  if (ec == asio::error::connection_refused) {
    // A refusal during the handshake moves on while addresses remain: with two resolved addresses
    // and index 0, 0 + 1 < 2, so index 1 is tried; a refusal on the last address, or once
    // established, ends the link.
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

void QuicLink::handle_ngtcp2_error(int rv) {
  // Checked before rv, so a connection the server reset is reported as a reset whatever code the
  // library returned for it.
  if (stateless_reset_) {
    terminate(HttpError::other("stateless reset received: the server lost the connection's state"), false);
    return;
  }
  // The peer closed the connection, and its CONNECTION_CLOSE gives the code and reason. A
  // transport code 10 with reason "bad" gives the detail "QUIC error 10: bad" and quic_code 10; an
  // application code is named through h3_error_name and lands in h3_code.
  if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_conn_get_connection_close_error(conn_, &ccerr);
    std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
    std::string detail =
        (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION ? h3_error_name(ccerr.error_code)
                                                                           : "QUIC error " + std::to_string(ccerr.error_code));
    if (!reason.empty()) detail += ": " + reason;
    HttpError err = phase_ == Phase::Handshaking
                        ? HttpError::connect("connection closed by the server during the handshake", {detail})
                        : HttpError::other("connection closed by the server", {detail});
    err.code_scope = HttpError::CodeScope::Connection;
    if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
      err.h3_code = ccerr.error_code;
    } else if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT) {
      err.quic_code = ccerr.error_code;
    }
    // No close goes back, since the library is already closing or draining.
    terminate(std::move(err), false);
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
    // An idle close before the handshake completes is reported as a handshake timeout.
    terminate(phase_ == Phase::Handshaking ? HttpError::timeout("QUIC handshake timed out")
                                           : HttpError::timeout("connection idle timeout"),
              false);
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    terminate(HttpError::timeout("QUIC handshake timed out", {"no answer from " + peer_.to_string()}), false);
    return;
  }
  // Any other code fails the link with a CONNECTION_CLOSE of our own, which terminate writes
  // unless the library is already closing or draining.
  HttpError err = phase_ == Phase::Handshaking ? HttpError::connect("QUIC handshake failed", {ngtcp2_strerror(rv)})
                                               : HttpError::other("QUIC connection failed", {ngtcp2_strerror(rv)});
  terminate(std::move(err), true);
}

// An untrusted certificate takes precedence and is reported with the bad-certificate alert.
// Otherwise the alert the library recorded is named; with none (0), the cause is just "TLS error"
// with the internal-error alert.
HttpError QuicLink::crypto_failure() const {
  auto coded = [](HttpError e, std::uint8_t alert) {
    e.code_scope = HttpError::CodeScope::Tls;
    e.tls_alert = alert;
    return e;
  };
  unsigned status = tls_ != nullptr ? gnutls_session_get_verify_cert_status(tls_) : 0;
  if (status != 0) {
    return coded(HttpError::connect("TLS handshake failed: the server certificate is not trusted",
                                    {describe_verify_status(status)}),
                 GNUTLS_A_BAD_CERTIFICATE);
  }
  uint8_t alert = conn_ != nullptr ? ngtcp2_conn_get_tls_alert(conn_) : 0;
  std::string cause = alert != 0 ? std::string("TLS alert: ") +
                                       gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert))
                                 : "TLS error";
  return coded(HttpError::connect("TLS handshake failed", {cause}),
               alert != 0 ? alert : static_cast<std::uint8_t>(GNUTLS_A_INTERNAL_ERROR));
}

}  // namespace vessa_http::detail
