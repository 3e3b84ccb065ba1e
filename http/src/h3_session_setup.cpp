// The HTTP/3 connection over the link: its set-up on the link's keys, its
// end with an attempt or refused early data, and the request data it hands
// the link to send.
#include "h3_session.hpp"

namespace vessa_http::detail {

int H3Session::start_application() {
  if (http_ != nullptr) return 0;
  if (link_.uni_streams_left() < 3) return -1;
  nghttp3_callbacks cb = callbacks();
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  // The library default, kept on purpose: with a dynamic table for the
  // server's header blocks, responses blocked on the encoder stream lost
  // their header section under nghttp3 0.8.
  settings.qpack_max_dtable_capacity = 0;
  settings.qpack_blocked_streams = 0;
  settings.max_field_section_size = kMaxFieldSection;
  if (nghttp3_conn_client_new(&http_, &cb, &settings, nghttp3_mem_default(), this) != 0) return -1;
  int64_t ctrl, enc, dec;
  if (!link_.open_uni_stream(ctrl)) return -1;
  if (nghttp3_conn_bind_control_stream(http_, ctrl) != 0) return -1;
  if (!link_.open_uni_stream(enc)) return -1;
  if (!link_.open_uni_stream(dec)) return -1;
  if (nghttp3_conn_bind_qpack_streams(http_, enc, dec) != 0) return -1;
  return 0;
}

int H3Session::established(bool early_data_rejected) {
  if (early_data_rejected && start_application() != 0) return -1;
  open_streams();
  return 0;
}

void H3Session::streams_voided() {
  // The requests go again: on the next address, or in 1-RTT after refused
  // early data.
  drop_http();
  requeue_streams(0, Requeue::Here);
}

void H3Session::drop_http() {
  if (http_ == nullptr) return;
  nghttp3_conn_del(http_);
  http_ = nullptr;
}

std::ptrdiff_t H3Session::outgoing(std::int64_t& stream_id, bool& fin, ngtcp2_vec* vec, std::size_t veccnt) {
  if (http_ == nullptr) return 0;
  int end = 0;
  // The two libraries' vectors have one layout.
  auto n = nghttp3_conn_writev_stream(http_, &stream_id, &end, reinterpret_cast<nghttp3_vec*>(vec), veccnt);
  if (n < 0) {
    link_.terminate(HttpError::other("HTTP/3 error", {nghttp3_strerror(static_cast<int>(n))}), true);
    return -1;
  }
  fin = end != 0;
  return n;
}

void H3Session::stream_blocked(std::int64_t stream_id) { nghttp3_conn_block_stream(http_, stream_id); }

void H3Session::stream_write_shut(std::int64_t stream_id) { nghttp3_conn_shutdown_stream_write(http_, stream_id); }

bool H3Session::written(std::int64_t stream_id, std::size_t datalen, bool whole) {
  if (http_ == nullptr) return true;
  if (nghttp3_conn_add_write_offset(http_, stream_id, datalen) != 0) {
    link_.terminate(HttpError::other("HTTP/3 error while writing"), true);
    return false;
  }
  if (stream_id < 0 || !ngtcp2_is_bidi_stream(stream_id)) return true;
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return true;
  if (datalen > 0) it->second->progressed();
  if (whole) it->second->request_sent();
  return true;
}

void H3Session::batch_read() {
  auto ready = std::move(heads_ready_);
  heads_ready_.clear();
  for (auto& ex : ready) ex->notify_head();
}

}  // namespace vessa_http::detail
