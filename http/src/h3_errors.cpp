/*
 * Turns HTTP/3 and QPACK application error codes into readable names and into the errors callers
 * see. remote_reset wraps a code in a stream-scoped error, and closed_with uses it to decide how a
 * stream's close ends its exchange.
 */
#include "h3_errors.hpp"

#include <nghttp3/nghttp3.h>

#include <cstdio>
#include <string>

namespace vessa_http::detail {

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
    // Codes not in the table still get a distinct name in hex, e.g. 0x1ff gives
    // "H3_UNKNOWN_0x1ff".
    default: {
      // 32 bytes hold the 13-character prefix, at most 16 hex digits of a 64-bit code and the
      // terminator.
      char buf[32];
      std::snprintf(buf, sizeof buf, "H3_UNKNOWN_0x%llx", static_cast<unsigned long long>(code));
      return buf;
    }
  }
}

HttpError remote_reset(std::uint64_t app_error_code) {
  HttpError e = HttpError::other("Remote reset: " + h3_error_name(app_error_code));
  // The raw code travels beside the name, so callers can match on the number.
  e.code_scope = HttpError::CodeScope::Stream;
  e.h3_code = app_error_code;
  return e;
}

Ending closed_with(std::uint64_t app_error_code) {
  // Only H3_NO_ERROR completes; any other code, known or not, fails the exchange.
  if (app_error_code == NGHTTP3_H3_NO_ERROR) return Ending::completed();
  return Ending::failed(remote_reset(app_error_code));
}

}  // namespace vessa_http::detail
