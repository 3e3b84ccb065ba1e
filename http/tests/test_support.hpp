/*
 * Coroutine helpers shared by the HTTP client tests. post_and_read and post_and_read_within both
 * forward to post_and_read_impl, which posts one request, copies the status, the peer and a fixed
 * list of test headers, then reads the whole body into an Outcome. The first failure stops the
 * work and is stored in Outcome::result. close_mid_call calls HttpClient::close while two calls
 * are still open and returns each call's result, and closed_by_client checks such a result against
 * the client-closed error. pattern and bytes_of build request bodies, and describe renders an
 * error with its causes.
 */
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vessa_http/client.hpp"
#include "vessa_runtime/runtime.hpp"

namespace vessa_http::testing {

// result stays a success unless the post or the body read fails. status, peer and headers are
// filled only once a response head has arrived, and body only when the body read also succeeded.
struct Outcome {
  std::expected<void, HttpError> result;
  std::uint16_t status = 0;
  std::optional<SocketAddr> peer;
  std::vector<std::uint8_t> body;
  // Matches the stored name exactly, case included, and the first pair wins. A missing header and
  // an empty value both give an empty string.
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
  std::vector<std::pair<std::string, std::string>> headers;
};

inline asio::awaitable<Outcome> post_and_read_impl(std::shared_ptr<HttpClient> client, std::string url,
                                                   std::vector<std::uint8_t> body, HeaderMap headers,
                                                   std::vector<std::string> want_headers,
                                                   std::chrono::nanoseconds head_timeout, EarlyData early) {
  Outcome out;
  auto resp = co_await client->post(std::move(url), std::move(headers), std::move(body), head_timeout, early);
  if (!resp) {
    out.result = std::unexpected(resp.error());
    co_return out;
  }
  out.status = resp->status();
  out.peer = resp->peer();
  // Only the names in want_headers are copied, in that order. A name absent from the response is
  // left out rather than stored as empty.
  for (const auto& h : want_headers)
    if (const auto* v = resp->header(h)) out.headers.emplace_back(h, *v);
  auto b = co_await resp->read_body();
  if (!b) {
    out.result = std::unexpected(b.error());
    co_return out;
  }
  out.body = std::move(*b);
  co_return out;
}

// Not a coroutine itself: g++ 12 mishandles braced default arguments of
// coroutines. The test peers' routes change nothing, so their requests may
// go out as early data unless a test says otherwise.
inline asio::awaitable<Outcome> post_and_read(std::shared_ptr<HttpClient> client, std::string url,
                                              std::vector<std::uint8_t> body, HeaderMap headers = {},
                                              EarlyData early = EarlyData::Allow) {
  // The fixed set of response headers the tests read back through Outcome::header.
  std::vector<std::string> want{"x-early-data", "x-resumed", "x-connection", "x-auth", "x-seen"};
  return post_and_read_impl(std::move(client), std::move(url), std::move(body), std::move(headers), std::move(want),
                            std::chrono::nanoseconds::max(), early);
}

// With a limit on the wait for the head, counted from the request's last byte.
inline asio::awaitable<Outcome> post_and_read_within(std::shared_ptr<HttpClient> client, std::string url,
                                                     std::vector<std::uint8_t> body,
                                                     std::chrono::nanoseconds head_timeout) {
  std::vector<std::string> want{"x-early-data", "x-resumed", "x-connection", "x-auth", "x-seen"};
  return post_and_read_impl(std::move(client), std::move(url), std::move(body), {}, std::move(want), head_timeout,
                            EarlyData::Allow);
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The client closed from inside a call, as a handler running on the driving
// thread would: a response whose body has stalled at `stalled`, and a
// request that `unanswered` never answers, both in flight.
struct ClosedMidCall {
  std::expected<void, HttpError> head;
  std::expected<void, HttpError> body;
  std::expected<void, HttpError> unanswered;
};

inline asio::awaitable<ClosedMidCall> close_mid_call(std::shared_ptr<HttpClient> client, std::string stalled,
                                                     std::string unanswered) {
  ClosedMidCall out;
  auto ex = co_await asio::this_coro::executor;
  struct Waiting {
    std::optional<Outcome> out;
    asio::steady_timer done;
  };
  // The timer is set never to expire on its own. cancel() in the completion handler below is what
  // wakes the wait.
  auto waiting = std::make_shared<Waiting>(Waiting{{}, asio::steady_timer(ex, asio::steady_timer::time_point::max())});
  // The unanswered request runs as its own coroutine so that it is still in flight when close is
  // called. Its handler records the Outcome and ignores the exception pointer.
  asio::co_spawn(ex, post_and_read(client, std::move(unanswered), {}), [waiting](std::exception_ptr, Outcome o) {
    waiting->out = std::move(o);
    waiting->done.cancel();
  });
  auto resp = co_await client->post(std::move(stalled), {}, {});
  if (!resp) {
    out.head = std::unexpected(resp.error());
    co_return out;
  }
  // close comes after the stalled response's head has arrived and before its body is read, so both
  // the body read and the background call are open at that moment.
  client->close();
  if (auto body = co_await resp->read_body(); !body) out.body = std::unexpected(body.error());
  // The wait is skipped if the background call has already finished, since a cancel made before
  // async_wait started would not wake it. The wait's error code is discarded because cancellation
  // is its normal end.
  if (!waiting->out) {
    asio::error_code ec;
    co_await waiting->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // If the wait ended without an Outcome, the call is reported as an error with the text "never
  // ended".
  out.unanswered = waiting->out ? waiting->out->result : std::unexpected(HttpError::other("never ended"));
  co_return out;
}

inline std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // Bytes cycle through 0..250: byte 250 is 250, byte 251 is 0 and byte 300 is 49.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i % (251 * 1024)) % 251);
  return v;
}

inline std::string describe(const HttpError& e) {
  std::string s = e.text;
  // Causes are appended in order, each after " <- ". For example, text "connect failed" with one
  // cause "refused" gives "connect failed <- refused".
  for (const auto& c : e.causes) s += " <- " + c;
  return s;
}

// Ended by HttpClient::close.
inline ::testing::AssertionResult closed_by_client(const std::expected<void, HttpError>& result) {
  // A success fails the check, and so does any error whose kind is not Closed or whose text is not
  // exactly "client closed". The failure message then shows the error with its causes.
  if (result) return ::testing::AssertionFailure() << "succeeded";
  if (result.error().kind != HttpError::Kind::Closed || result.error().text != "client closed") {
    return ::testing::AssertionFailure() << describe(result.error());
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vessa_http::testing
