#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "url.hpp"
#include "vessa_http/error.hpp"
#include "vessa_http/header_map.hpp"
#include "vessa_http/socket_addr.hpp"

namespace vessa_http::detail {

template <class R>
using Completion = std::move_only_function<void(R)>;

// The head; with the whole body when it had already arrived too.
using HeadResult = std::expected<std::optional<std::vector<std::uint8_t>>, HttpError>;
using BodyResult = std::expected<std::vector<std::uint8_t>, HttpError>;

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

  bool head_done = false;
  bool done = false;
  bool body_taken = false;
  std::optional<HttpError> error;

  Completion<HeadResult> on_head;
  Completion<BodyResult> on_body;

  // Transport binding: the HTTP/3 stream, or the HTTP/1.1 connection.
  std::int64_t stream_id = -1;
  std::weak_ptr<void> carrier;

  template <class F>
  static F take(F& slot) {
    F fn = std::move(slot);
    slot = nullptr;
    return fn;
  }

  bool finished() const { return done || error.has_value(); }

  void head_arrived() {
    head_done = true;
    notify_head();
  }

  // Reports the head to the caller; a transport may hold this back until the
  // end of a batch of input, so that a short body travels with its head.
  void notify_head() {
    if (!on_head || !head_done || error) return;
    auto fn = take(on_head);
    if (done) {
      body_taken = true;
      fn(HeadResult{std::move(response_body)});
    } else {
      fn(HeadResult{std::nullopt});
    }
  }

  void complete() {
    if (finished()) return;
    if (!head_done) {
      fail(HttpError::other("response ended before its header section"));
      return;
    }
    done = true;
    if (on_head) {
      notify_head();
    } else {
      deliver_body();
    }
  }

  void fail(HttpError e) {
    if (finished()) return;
    error = std::move(e);
    if (on_head) take(on_head)(std::unexpected(*error));
    deliver_body();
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

  // Back to the state before anything was sent, for a resend.
  void reset_response() {
    status = 0;
    response_headers.clear();
    response_body.clear();
    stream_id = -1;
  }
};

}  // namespace vessa_http::detail
