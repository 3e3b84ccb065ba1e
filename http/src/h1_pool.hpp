#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transport.hpp"

namespace vessa_http::detail {

// HTTP/1.1 over TCP with a keep-alive pool: one request at a time per
// connection, idle connections reused per server.
class H1Pool final : public Transport, public std::enable_shared_from_this<H1Pool> {
 public:
  explicit H1Pool(Strand strand) : strand_(std::move(strand)) {}

  void start(std::shared_ptr<Exchange> exchange) override;
  void cancel(const std::shared_ptr<Exchange>& exchange, HttpError why) override;
  void shutdown() override;

  struct Conn {
    explicit Conn(const Strand& s) : socket(s) {}
    asio::ip::tcp::socket socket;
  };

 private:
  asio::awaitable<void> run(std::shared_ptr<Exchange> ex);
  asio::awaitable<std::shared_ptr<Conn>> connect(std::shared_ptr<Exchange> ex);
  std::shared_ptr<Conn> take_idle(const std::string& key);

  Strand strand_;
  std::multimap<std::string, std::shared_ptr<Conn>> idle_;
  bool shut_down_ = false;
};

}  // namespace vessa_http::detail
