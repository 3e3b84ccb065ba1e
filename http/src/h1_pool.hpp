#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transport.hpp"

namespace vessa_http::detail {

// HTTP/1.1 over TCP with a keep-alive pool: one request at a time per
// connection; idle connections reused per server, the most recently used
// first, at most `max_idle` of them, each closed once idle for
// `idle_timeout`. Touched only on the strand.
class H1Pool final : public Transport, public std::enable_shared_from_this<H1Pool> {
 public:
  struct Limits {
    std::size_t max_idle;
    std::chrono::nanoseconds idle_timeout;
  };

  H1Pool(Strand strand, Limits limits) : strand_(std::move(strand)), limits_(limits) {}

  void start(std::shared_ptr<Exchange> exchange) override;
  void cancel(const std::shared_ptr<Exchange>& exchange, Ending end) override;
  void shutdown() override;
  void close(HttpError why) override;

  struct Conn {
    explicit Conn(const Strand& s) : socket(s), idle_timer(s) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer idle_timer;
  };

 private:
  asio::awaitable<void> run(std::shared_ptr<Exchange> ex);
  asio::awaitable<std::shared_ptr<Conn>> connect(std::shared_ptr<Exchange> ex);
  std::shared_ptr<Conn> take_idle(const std::string& key);
  void park(const std::string& key, std::shared_ptr<Conn> conn);
  void expire(const std::string& key, const std::shared_ptr<Conn>& conn);

  Strand strand_;
  Limits limits_;
  // Per server, the most recently parked last.
  std::map<std::string, std::deque<std::shared_ptr<Conn>>> idle_;
  // Started and not yet ended, so that close() can fail them.
  std::set<std::shared_ptr<Exchange>> running_;
  // Why new exchanges fail: the client was shut down or closed.
  std::optional<HttpError> closed_;
};

}  // namespace vessa_http::detail
