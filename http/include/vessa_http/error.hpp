#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vessa_http {

// A failure of the HTTP layer. `kind` is what callers branch on; `text` is
// this error's own description and `causes` the lower errors that led to it,
// direct cause first. ResponseTimeout: the request's head limit ran out, or
// sending the request made no progress. Closed: the client was closed
// (HttpClient::close) before the exchange ended.
struct HttpError {
  enum class Kind { Connect, Timeout, Other, ResponseTimeout, Closed };

  // What the protocol's error codes below, when set, apply to.
  enum class CodeScope { None, Stream, Connection, Tls };

  Kind kind = Kind::Other;
  std::string text;
  std::vector<std::string> causes;
  // Stream: the peer reset the request's stream with `h3_code`. Connection:
  // the connection was closed with `h3_code` (by HTTP/3) or `quic_code` (by
  // QUIC itself). Tls: the TLS handshake failed on this side, with the TLS
  // alert `tls_alert` (bad_certificate for a server certificate not
  // trusted, internal_error when the library named none). Kept by
  // wrapped(), so that callers branch on the codes, never on the text.
  CodeScope code_scope = CodeScope::None;
  std::optional<std::uint64_t> h3_code;
  std::optional<std::uint64_t> quic_code;
  std::optional<std::uint8_t> tls_alert;

  static HttpError connect(std::string text, std::vector<std::string> causes = {}) {
    return HttpError{Kind::Connect, std::move(text), std::move(causes)};
  }
  static HttpError timeout(std::string text, std::vector<std::string> causes = {}) {
    return HttpError{Kind::Timeout, std::move(text), std::move(causes)};
  }
  static HttpError other(std::string text, std::vector<std::string> causes = {}) {
    return HttpError{Kind::Other, std::move(text), std::move(causes)};
  }
  static HttpError response_timeout(std::string text, std::vector<std::string> causes = {}) {
    return HttpError{Kind::ResponseTimeout, std::move(text), std::move(causes)};
  }
  static HttpError closed() { return HttpError{Kind::Closed, "client closed", {}}; }

  // The peer reset the request's stream with an HTTP/3 error code.
  bool is_stream_reset() const { return code_scope == CodeScope::Stream && h3_code.has_value(); }
  // Packets got through both ways: the TLS handshake itself failed.
  bool is_tls_failure() const { return code_scope == CodeScope::Tls && tls_alert.has_value(); }

  // This error becomes the cause of a new one of the same kind.
  HttpError wrapped(std::string outer) const {
    HttpError e{kind, std::move(outer), {}, code_scope, h3_code, quic_code, tls_alert};
    e.causes.reserve(causes.size() + 1);
    e.causes.push_back(text);
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    return e;
  }
};

}  // namespace vessa_http
