#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "move_only_function.hpp"
#include "url.hpp"
#include "vessa_runtime/deadline_queue.hpp"
#include "vessa_http/error.hpp"
#include "vessa_http/header_map.hpp"
#include "vessa_http/socket_addr.hpp"

namespace vessa_http::detail {

using Clock = std::chrono::steady_clock;

template <class R>
using Completion = MoveOnlyFunction<void(R)>;

// The head; with the whole body when it had already arrived too.
using HeadResult = std::expected<std::optional<std::vector<std::uint8_t>>, HttpError>;
using BodyResult = std::expected<std::vector<std::uint8_t>, HttpError>;

// How an exchange ends.
struct Ending {
  std::optional<HttpError> failure;  // none: the response is complete
  // The failure concerns the body only: a head that arrived stands and is
  // reported.
  bool body_only = false;

  static Ending completed() { return {}; }
  static Ending failed(HttpError e) { return {std::move(e), false}; }
  static Ending body_failed(HttpError e) { return {std::move(e), true}; }
};

// One request and its response, shared by the caller's awaitables and the
// transport. Touched only on the client's strand.
struct Exchange {
  Url url;
  HeaderMap headers;
  std::vector<std::uint8_t> body;

  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> response_headers;
  std::optional<SocketAddr> peer;
  std::vector<std::uint8_t> response_body;
  // The field section being received, as HTTP/3 counts it.
  std::size_t field_section_bytes = 0;

  bool head_done = false;
  bool done = false;
  bool body_taken = false;
  std::optional<HttpError> error;
  // The error concerns the body only: the head stands and is reported.
  bool body_failed = false;

  // Limits (set before start) and the progress they are measured against.
  std::chrono::nanoseconds head_timeout = std::chrono::nanoseconds::max();
  // The whole exchange, head and body, from post() on; resends keep it.
  std::chrono::nanoseconds total_timeout = std::chrono::nanoseconds::max();
  Clock::time_point total_deadline = Clock::time_point::max();
  std::chrono::nanoseconds stall_timeout = std::chrono::seconds(30);
  std::size_t max_body = SIZE_MAX;
  Clock::time_point last_progress = Clock::now();
  // When the request was handed over completely; the head limit runs from
  // here.
  std::optional<Clock::time_point> sent_at;
  // The watcher's deadline (exchange_watch.cpp); `rewatch` brings it
  // forward when a limit starts that may end sooner.
  vessa_runtime::DeadlineQueue::Entry watchdog;
  Clock::time_point watch_at = Clock::time_point::max();
  std::function<void()> rewatch;
  // Sent again once after the server declined it unprocessed (GOAWAY), or
  // after its connection went silent before acknowledging it.
  bool resent = false;
  // A replayed copy changes nothing: it may travel as early data.
  bool replayable = false;

  Completion<HeadResult> on_head;
  Completion<BodyResult> on_body;

  // Transport binding: the HTTP/3 stream, or the HTTP/1.1 connection.
  std::int64_t stream_id = -1;
  std::weak_ptr<void> carrier;
  // HTTP/3: the stream was opened before the handshake completed (its data
  // went out as early data), and the server acknowledged some of it.
  bool in_early_data = false;
  bool acked = false;

  template <class F>
  static F take(F& slot) {
    F fn = std::move(slot);
    slot = nullptr;
    return fn;
  }

  bool finished() const { return done || error.has_value(); }

  // The longest wait for an answer once the request is out: what pings and
  // the presumption of a dead peer are measured against.
  std::chrono::nanoseconds answer_limit() const { return std::min(head_timeout, total_timeout); }

  void progressed() { last_progress = Clock::now(); }
  void request_sent() {
    if (sent_at) return;
    sent_at = Clock::now();
    last_progress = *sent_at;
    // The head limit may end before the deadline the watchdog waits for.
    deadline_moved();
  }

  // Body accounting reports a body past its limit; the transport settles
  // the exchange with it and stops the stream.
  [[nodiscard]] std::optional<HttpError> append_body(const std::uint8_t* data, std::size_t len) {
    if (len > max_body - response_body.size()) return body_too_large();
    response_body.insert(response_body.end(), data, data + len);
    progressed();
    return std::nullopt;
  }
  // Checks a Content-Length the server announced.
  [[nodiscard]] std::optional<HttpError> announced_length(std::uint64_t length) {
    if (length > max_body) return body_too_large();
    // Room for the body at once: a large answer otherwise grows through a
    // dozen reallocations, each copying and touching new pages. Capped, so
    // that an announcement alone cannot claim much memory.
    constexpr std::uint64_t kMaxReserve = 16 * 1024 * 1024;
    response_body.reserve(static_cast<std::size_t>(std::min(length, kMaxReserve)));
    return std::nullopt;
  }
  HttpError body_too_large() const {
    return HttpError::other("response body exceeds the limit of " + std::to_string(max_body) + " bytes");
  }

  // The final head is in: the wait for it ends and the body's no-progress
  // limit begins, which may end before the watchdog's current deadline.
  void mark_head() {
    head_done = true;
    progressed();
    deadline_moved();
  }

  void head_arrived() {
    mark_head();
    notify_head();
  }

  // Reports the head to the caller; a transport may hold this back until the
  // end of a batch of input, so that a short body travels with its head.
  void notify_head() {
    if (!on_head || !head_done || (error && !body_failed)) return;
    auto fn = take(on_head);
    if (done) {
      body_taken = true;
      fn(HeadResult{std::move(response_body)});
    } else {
      fn(HeadResult{std::nullopt});
    }
  }

  // The one way an exchange ends. A transport settles each exchange once;
  // only a cancellation that crossed the end (posted before it, run after
  // it) finds the exchange finished here, and changes nothing.
  void settle(Ending end) {
    if (finished()) return;
    if (!end.failure) {
      complete();
    } else if (end.body_only) {
      fail_body(std::move(*end.failure));
    } else {
      fail(std::move(*end.failure));
    }
  }

  void deadline_moved() {
    if (rewatch) rewatch();
  }

  void deliver_body() {
    if (!on_body) return;
    auto done_fn = take(on_body);
    if (error) {
      done_fn(std::unexpected(*error));
    } else {
      body_taken = true;
      done_fn(std::move(response_body));
    }
  }

  // Back to the state before anything was sent, for a resend after the
  // server declined the request: its limits apply anew.
  void reset_response() {
    clear_response();
    sent_at.reset();
    progressed();
    deadline_moved();
  }

  // For a resend after the connection was lost: the caller's limits keep
  // running from the first send, so resends never extend the wait.
  void clear_response() {
    status = 0;
    response_headers.clear();
    response_body.clear();
    stream_id = -1;
    in_early_data = false;
    acked = false;
  }

 private:
  void complete() {
    if (!head_done) {
      fail(HttpError::other("response ended before its header section"));
      return;
    }
    done = true;
    stop_watchdog();
    if (on_head) {
      notify_head();
    } else {
      deliver_body();
    }
  }

  void fail(HttpError e) {
    error = std::move(e);
    stop_watchdog();
    if (on_head) take(on_head)(std::unexpected(*error));
    deliver_body();
  }

  // A failure while the body arrives: the caller still gets the head (when
  // it was held back), and the error from reading the body.
  void fail_body(HttpError e) {
    if (!head_done) {
      fail(std::move(e));
      return;
    }
    error = std::move(e);
    body_failed = true;
    stop_watchdog();
    notify_head();
    deliver_body();
  }

  void stop_watchdog() {
    watchdog.reset();
    rewatch = nullptr;
  }
};

}  // namespace vessa_http::detail
