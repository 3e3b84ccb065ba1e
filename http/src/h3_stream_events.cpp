#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <optional>

#include "h3_errors.hpp"
#include "h3_session.hpp"

namespace vessa_http::detail {
namespace {

// The Content-Length a response head announced, if any; malformed counts
// as none (the body's own end decides then).
std::optional<std::uint64_t> announced_length(const Exchange& ex) {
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

}  // namespace

// QUIC stream events: data, close and reset, and what the HTTP/3 layer
// needs to hear about.

int H3Session::stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data,
                           std::size_t len) {
  if (http_ == nullptr) {
    link_.consume(stream_id, len);
    return 0;
  }
  auto consumed = nghttp3_conn_read_stream(http_, stream_id, data, len, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
  if (consumed < 0) return on_read_failure(stream_id, static_cast<int>(consumed), len);
  link_.consume(stream_id, static_cast<std::size_t>(consumed));
  return 0;
}

int H3Session::stream_closed(std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code) {
  if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) == 0) app_error_code = NGHTTP3_H3_NO_ERROR;
  if (http_ != nullptr) {
    int rv = nghttp3_conn_close_stream(http_, stream_id, app_error_code);
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return -1;
    if (rv == NGHTTP3_ERR_STREAM_NOT_FOUND && !ngtcp2_is_bidi_stream(stream_id)) {
      link_.extend_max_streams_uni(1);
    }
  }
  if (!ngtcp2_is_bidi_stream(stream_id)) {
    if (http_ != nullptr && !link_.is_local_stream(stream_id)) link_.extend_max_streams_uni(1);
  }
  // The HTTP/3 layer settled the exchange above when it knew the stream.
  settle_stream(stream_id, closed_with(app_error_code));
  closing_.erase(stream_id);
  maybe_finish_retired();
  return 0;
}

int H3Session::stream_reset(std::int64_t stream_id, std::uint64_t app_error_code) {
  settle_stream(stream_id, Ending::failed(remote_reset(app_error_code)));
  if (http_ != nullptr) {
    int rv = nghttp3_conn_shutdown_stream_read(http_, stream_id);
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return -1;
  }
  return 0;
}

int H3Session::stream_acked(std::int64_t stream_id, std::uint64_t datalen) {
  note_acked(stream_id);
  if (http_ == nullptr) return 0;
  return nghttp3_conn_add_ack_offset(http_, stream_id, datalen);
}

int H3Session::stop_sending(std::int64_t stream_id) {
  if (http_ == nullptr) return 0;
  return nghttp3_conn_shutdown_stream_read(http_, stream_id);
}

int H3Session::stream_credit(std::int64_t stream_id) {
  if (http_ == nullptr) return 0;
  return nghttp3_conn_unblock_stream(http_, stream_id);
}

// HTTP/3 events: the response's head and body.

void H3Session::on_h3_stream_close(std::int64_t stream_id, std::uint64_t app_error_code) {
  settle_stream(stream_id, closed_with(app_error_code));
}

void H3Session::on_response_data(std::int64_t stream_id, Exchange* ex, const std::uint8_t* data,
                                    std::size_t len) {
  link_.consume(stream_id, len);
  if (ex == nullptr || ex->finished()) return;
  if (auto too_large = ex->append_body(data, len)) {
    settle_stream(stream_id, Ending::body_failed(std::move(*too_large)));
    stop_stream_later(stream_id);
  }
}

void H3Session::on_begin_headers(Exchange* ex) {
  if (ex == nullptr || ex->head_done) return;
  ex->status = 0;
  ex->response_headers.clear();
  ex->field_section_bytes = 0;
}

void H3Session::on_header(std::int64_t stream_id, Exchange* ex, std::int32_t token, std::string_view name,
                             std::string_view value) {
  if (ex == nullptr || ex->head_done || ex->finished()) return;
  if (!within_field_limit(stream_id, *ex, name, value, "header")) return;
  if (token == NGHTTP3_QPACK_TOKEN__STATUS) {
    unsigned status = 0;
    for (char ch : value) status = status * 10 + static_cast<unsigned>(ch - '0');
    ex->status = static_cast<std::uint16_t>(status);
  } else {
    ex->response_headers.emplace_back(std::string(name), std::string(value));
  }
}

void H3Session::on_end_headers(std::int64_t stream_id, Exchange* ex) {
  if (ex == nullptr || ex->head_done || ex->finished()) return;
  if (ex->status >= 100 && ex->status < 200) return;  // informational; the final head follows
  ex->peer = link_.peer();
  ex->mark_head();
  if (auto length = announced_length(*ex)) {
    if (auto too_large = ex->announced_length(*length)) {
      settle_stream(stream_id, Ending::body_failed(std::move(*too_large)));
      stop_stream_later(stream_id);
      return;
    }
  }
  if (auto it = streams_.find(stream_id); link_.in_io() && it != streams_.end()) {
    heads_ready_.push_back(it->second);
  } else {
    ex->notify_head();
  }
}

void H3Session::on_begin_trailers(Exchange* ex) {
  if (ex != nullptr) ex->field_section_bytes = 0;
}

void H3Session::on_trailer(std::int64_t stream_id, Exchange* ex, std::string_view name, std::string_view value) {
  // Not used, but bounded all the same: decoding them costs as much.
  if (ex != nullptr && !ex->finished()) within_field_limit(stream_id, *ex, name, value, "trailer");
}

bool H3Session::within_field_limit(std::int64_t stream_id, Exchange& ex, std::string_view name,
                                      std::string_view value, const char* section) {
  constexpr std::size_t kFieldOverhead = 32;
  ex.field_section_bytes += name.size() + value.size() + kFieldOverhead;
  if (ex.field_section_bytes <= kMaxFieldSection) return true;
  reject_response(stream_id, &ex,
                  HttpError::other(std::string("response ") + section + " section exceeds the limit of " +
                                   std::to_string(kMaxFieldSection) + " bytes"),
                  NGHTTP3_H3_EXCESSIVE_LOAD);
  return false;
}

int H3Session::on_read_failure(std::int64_t stream_id, int rv, std::size_t len) {
  // HTTP makes a malformed response an error of its stream (a body that
  // does not match its content-length, data before the final head); any
  // other failure breaks the connection.
  if (rv != NGHTTP3_ERR_MALFORMED_HTTP_MESSAGING || !ngtcp2_is_bidi_stream(stream_id)) return -1;
  // Nothing more of the stream goes through the library; the bytes it was
  // given go back to the connection's window (those already delivered as
  // body twice: the window only grows by that much more).
  nghttp3_conn_shutdown_stream_read(http_, stream_id);
  link_.extend_max_offset(len);
  auto it = streams_.find(stream_id);
  Exchange* ex = it != streams_.end() ? it->second.get() : nullptr;
  std::optional<std::uint64_t> length;
  if (ex != nullptr && ex->head_done) length = announced_length(*ex);
  reject_response(stream_id, ex,
                  length ? HttpError::other("response body does not match its content-length of " +
                                            std::to_string(*length) + " bytes")
                         : HttpError::other("response body or end arrived before its final header section"),
                  NGHTTP3_H3_MESSAGE_ERROR);
  return 0;
}

void H3Session::reject_response(std::int64_t stream_id, Exchange* ex, HttpError why,
                                   std::uint64_t app_error_code) {
  // Stopped here, so that the rest of a huge or broken answer is never
  // read; the write side and the exchange's binding go once the library
  // has returned.
  link_.shutdown_stream_read(stream_id, app_error_code);
  if (ex != nullptr) settle_stream(stream_id, Ending::body_failed(std::move(why)));
  stop_stream_later(stream_id);
}

int H3Session::on_h3_stop_sending(std::int64_t stream_id, std::uint64_t app_error_code) {
  int rv = link_.shutdown_stream_read(stream_id, app_error_code);
  return rv == NGTCP2_ERR_STREAM_NOT_FOUND ? 0 : rv;
}

int H3Session::on_h3_reset_stream(std::int64_t stream_id, std::uint64_t app_error_code) {
  int rv = link_.shutdown_stream_write(stream_id, app_error_code);
  return rv == NGTCP2_ERR_STREAM_NOT_FOUND ? 0 : rv;
}

void H3Session::on_goaway(std::int64_t first_unprocessed) {
  // Streams from `first_unprocessed` on were not and will not be processed.
  goaway_ = true;
  requeue_streams(first_unprocessed, Requeue::Elsewhere);
}

nghttp3_ssize H3Session::request_body(Exchange* ex, nghttp3_vec* vec, std::size_t veccnt) {
  if (ex == nullptr || veccnt == 0 || ex->body.empty()) return 0;
  vec[0].base = ex->body.data();
  vec[0].len = ex->body.size();
  return 1;
}

}  // namespace vessa_http::detail
