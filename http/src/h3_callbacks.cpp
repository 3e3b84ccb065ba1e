// Callbacks of nghttp3, forwarding to the session.
#include <cstdint>
#include <string_view>

#include "h3_session.hpp"

namespace vessa_http::detail {

// The static functions below are the plain C entry points nghttp3 calls. user_data is always the
// H3Session passed to the library, and stream_user_data is read as the Exchange attached to the
// stream. Most of them forward to one session method and return 0; only stop_sending and
// reset_stream can report a failure.
struct H3Session::Callbacks {
  static H3Session* self(void* user_data) { return static_cast<H3Session*>(user_data); }

  // Only a cast: whatever the stream carries, including null, is passed on unchanged, and the
  // session methods decide what to do with it.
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

  // nghttp3 can hold back part of the stream data it reads and report those bytes later. Each such
  // count is passed to link_.consume for that stream here, so those bytes are consumed late and
  // not lost.
  static int h3_deferred_consume(nghttp3_conn*, int64_t stream_id, size_t n, void* user_data, void*) {
    self(user_data)->link_.consume(stream_id, n);
    return 0;
  }

  static int h3_begin_headers(nghttp3_conn*, int64_t, void* user_data, void* stream_user_data) {
    self(user_data)->on_begin_headers(exchange_of(stream_user_data));
    return 0;
  }

  // The view borrows the reference-counted buffer and copies nothing. It is valid only during the
  // callback, so any header name or value the session keeps must be copied.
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

  // The stream is found by id rather than through stream_user_data, and its exchange is settled as
  // completed.
  static int h3_end_stream(nghttp3_conn*, int64_t stream_id, void* user_data, void*) {
    self(user_data)->settle_stream(stream_id, Ending::completed());
    return 0;
  }

  // A nonzero answer from the session becomes NGHTTP3_ERR_CALLBACK_FAILURE, which nghttp3 treats
  // as a fatal error for the connection.
  static int h3_stop_sending(nghttp3_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
    return self(user_data)->on_h3_stop_sending(stream_id, app_error_code) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
  }

  static int h3_reset_stream(nghttp3_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
    return self(user_data)->on_h3_reset_stream(stream_id, app_error_code) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
  }

  // Here id is the stream id the server announced in its GOAWAY. The session decides which
  // requests it declined.
  static int h3_shutdown(nghttp3_conn*, int64_t id, void* user_data) {
    self(user_data)->on_goaway(id);
    return 0;
  }

  // The EOF flag is set before request_body runs. So whatever vectors that one call fills are the
  // whole request body, and the stream's DATA ends with them.
  static nghttp3_ssize read_body(nghttp3_conn*, int64_t, nghttp3_vec* vec, size_t veccnt, uint32_t* pflags, void*,
                                 void* stream_user_data) {
    *pflags |= NGHTTP3_DATA_FLAG_EOF;
    return H3Session::request_body(exchange_of(stream_user_data), vec, veccnt);
  }

};

// cb{} leaves every callback not assigned below null, so nghttp3 does not call it.
nghttp3_callbacks H3Session::callbacks() {
  nghttp3_callbacks cb{};
  cb.stream_close = &Callbacks::h3_stream_close;
  cb.recv_data = &Callbacks::h3_recv_data;
  cb.deferred_consume = &Callbacks::h3_deferred_consume;
  cb.begin_headers = &Callbacks::h3_begin_headers;
  cb.recv_header = &Callbacks::h3_recv_header;
  cb.end_headers = &Callbacks::h3_end_headers;
  cb.begin_trailers = &Callbacks::h3_begin_trailers;
  cb.recv_trailer = &Callbacks::h3_recv_trailer;
  cb.stop_sending = &Callbacks::h3_stop_sending;
  cb.end_stream = &Callbacks::h3_end_stream;
  cb.reset_stream = &Callbacks::h3_reset_stream;
  cb.shutdown = &Callbacks::h3_shutdown;
  return cb;
}

// Kept apart from the table because nghttp3 takes the body reader with each request, inside an
// nghttp3_data_reader, and not in nghttp3_callbacks.
nghttp3_read_data_callback H3Session::body_reader() { return &Callbacks::read_body; }

}  // namespace vessa_http::detail
