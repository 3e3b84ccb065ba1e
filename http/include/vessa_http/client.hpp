#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa_http/client_options.hpp"
#include "vessa_http/error.hpp"
#include "vessa_http/header_map.hpp"
#include "vessa_runtime/runtime.hpp"
#include "vessa_http/socket_addr.hpp"

namespace vessa_http {

namespace detail {
class ClientCore;
struct Exchange;
}  // namespace detail

// The head of a response; the body is read separately so that a caller can
// bound the wait for the head alone. Dropping a Response whose body was not
// read abandons the stream.
class Response {
 public:
  Response() = default;
  Response(std::shared_ptr<detail::ClientCore> core, std::shared_ptr<detail::Exchange> exchange,
           std::optional<std::vector<std::uint8_t>> body);
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const { return status_; }
  std::optional<SocketAddr> peer() const { return peer_; }
  // The value of a response header (names compare case-insensitively).
  const std::string* header(std::string_view name) const;

  // The whole body. May be awaited once; it runs on any executor and can be
  // cancelled like post().
  asio::awaitable<std::expected<std::vector<std::uint8_t>, HttpError>> read_body();

 private:
  void abandon();

  std::shared_ptr<detail::ClientCore> core_;
  std::shared_ptr<detail::Exchange> exchange_;
  std::uint16_t status_ = 0;
  std::optional<SocketAddr> peer_;
  std::optional<std::vector<std::uint8_t>> body_;  // when it came with the head
};

// Whether a request may go out as TLS early data (0-RTT) on a resumed
// connection. Anyone on the path can replay early data, so only a request
// whose copy changes nothing may; the others wait for the handshake (one
// round trip on a resumed connection).
enum class EarlyData { Refuse, Allow };

// An HTTP client for one service. https URLs go over HTTP/3 (QUIC v1 over
// UDP, no discovery, no fallback); everything else over HTTP/1.1 on TCP.
//
// Executors: connection state lives on a strand of a Runtime's io_context.
// That runtime is the one given to build(), or else the runtime current on
// the thread of the first post() (Runtime::current(): inside block_on or on
// a worker); the client keeps it alive. post() and read_body() may be
// awaited from a coroutine on any executor, concurrently; they resume on the
// awaiting coroutine's executor. Both honour asio per-operation
// cancellation: the stream is reset and the operation completes with an
// error.
class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, HttpError> build(std::string_view server_url);
  static std::expected<std::shared_ptr<HttpClient>, HttpError> build(std::string_view server_url,
                                                                      std::shared_ptr<vessa_runtime::Runtime> runtime);
  static std::expected<std::shared_ptr<HttpClient>, HttpError> build(std::string_view server_url,
                                                                      std::shared_ptr<vessa_runtime::Runtime> runtime,
                                                                      HttpClientOptions options);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool uses_http3() const { return http3_; }

  // Completes when the response head has arrived, or with the error that
  // prevented it. `head_timeout` bounds the wait for the head from the
  // moment the whole request was handed to the network, so that a slow
  // upload does not eat into it; it fails with Kind::ResponseTimeout.
  // `total_timeout` bounds the whole exchange, from this call until the
  // body has been read: once it passes, the request is cancelled (its stream
  // reset) and the head or the body fails with Kind::ResponseTimeout.
  // Requests go out as early data only when `early` allows it.
  asio::awaitable<std::expected<Response, HttpError>> post(std::string url, HeaderMap headers,
                                                           std::vector<std::uint8_t> body);
  asio::awaitable<std::expected<Response, HttpError>> post(std::string url, HeaderMap headers,
                                                           std::vector<std::uint8_t> body,
                                                           std::chrono::nanoseconds head_timeout,
                                                           EarlyData early = EarlyData::Refuse,
                                                           std::chrono::nanoseconds total_timeout =
                                                               std::chrono::nanoseconds::max());

  // Closes the client: every later post() fails at once with Kind::Closed;
  // exchanges not finished (a response body being read included) fail with
  // it; HTTP/3 connections send CONNECTION_CLOSE (H3_NO_ERROR) and idle
  // HTTP/1.1 connections close. Returns without waiting for any of this or
  // for calls in flight, so that a thread inside a call (or driving the
  // runtime) may call it. A second call does nothing.
  void close();

  // Connection counters, for tests and benchmarks. Waits for the client's
  // strand: do not call it from a runtime worker.
  struct Stats {
    std::uint64_t connections_opened = 0;
    std::uint64_t early_data_attempts = 0;
    std::uint64_t early_data_rejected = 0;
  };
  Stats stats() const;

 private:
  struct State;
  HttpClient(std::shared_ptr<State> state, bool http3);
  std::expected<std::shared_ptr<detail::ClientCore>, HttpError> core();

  std::shared_ptr<State> state_;
  bool http3_ = false;
};

}  // namespace vessa_http
