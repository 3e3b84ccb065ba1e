#include "h1_pool.hpp"

#include <http_parser.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <string_view>
#include <tuple>
#include <vector>

#include "vessa/ascii.hpp"
#include "vessa_http/name_lookup.hpp"
#include "vessa_http/url.hpp"

namespace vessa_http::detail {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Feeds response bytes through http-parser into the exchange.
struct ResponseParser {
  explicit ResponseParser(Exchange& ex) : ex(ex) {
    http_parser_init(&parser, HTTP_RESPONSE);
    parser.data = this;
    http_parser_settings_init(&settings);
    settings.on_header_field = [](http_parser* p, const char* at, size_t len) {
      auto* self = static_cast<ResponseParser*>(p->data);
      if (self->in_value || self->ex.response_headers.empty()) {
        self->ex.response_headers.emplace_back();
        self->in_value = false;
      }
      self->ex.response_headers.back().first.append(at, len);
      return 0;
    };
    settings.on_header_value = [](http_parser* p, const char* at, size_t len) {
      auto* self = static_cast<ResponseParser*>(p->data);
      self->in_value = true;
      self->ex.response_headers.back().second.append(at, len);
      return 0;
    };
    settings.on_headers_complete = [](http_parser* p) {
      auto* self = static_cast<ResponseParser*>(p->data);
      if (p->status_code >= 100 && p->status_code < 200) {
        // An interim response; the final one follows.
        self->ex.response_headers.clear();
        self->in_value = false;
        return 0;
      }
      self->ex.status = static_cast<std::uint16_t>(p->status_code);
      self->head = true;
      if (p->content_length != ULLONG_MAX) {
        self->body_failure = self->ex.announced_length(p->content_length);
        // The head stands: the error is the body's.
        if (self->body_failure) self->ex.mark_head();
      }
      return 0;
    };
    settings.on_body = [](http_parser* p, const char* at, size_t len) {
      auto* self = static_cast<ResponseParser*>(p->data);
      if (self->body_failure || self->ex.finished()) return 1;
      self->body_failure = self->ex.append_body(reinterpret_cast<const std::uint8_t*>(at), len);
      return self->body_failure ? 1 : 0;
    };
    settings.on_message_complete = [](http_parser* p) {
      auto* self = static_cast<ResponseParser*>(p->data);
      if (!self->head) return 0;  // end of an interim response
      self->complete = true;
      self->keep_alive = http_should_keep_alive(p) != 0;
      http_parser_pause(p, 1);
      return 0;
    };
  }

  // False on a malformed response. A body past its limit settles the
  // exchange.
  bool feed(const char* data, std::size_t len) {
    http_parser_execute(&parser, &settings, data, len);
    if (body_failure) ex.settle(Ending::body_failed(*body_failure));
    auto err = HTTP_PARSER_ERRNO(&parser);
    return err == HPE_OK || err == HPE_PAUSED;
  }
  std::string error_text() const { return http_errno_description(HTTP_PARSER_ERRNO(&parser)); }

  Exchange& ex;
  http_parser parser{};
  http_parser_settings settings{};
  std::optional<HttpError> body_failure;
  bool in_value = false;
  bool head = false;
  bool complete = false;
  bool keep_alive = false;
};

// An idle connection the server closed (or wrote to out of turn) shows it
// without blocking; one that is fine has nothing to read.
bool still_usable(asio::ip::tcp::socket& socket) {
  char byte;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void close_idle(H1Pool::Conn& conn) {
  asio::error_code ec;
  conn.idle_timer.cancel();
  conn.socket.close(ec);
}

HttpError io_error(std::string_view what, const asio::error_code& ec) {
  if (ec == asio::error::connection_refused) return HttpError::connect("connection refused", {ec.message()});
  if (ec == asio::error::timed_out) return HttpError::timeout(std::string(what) + " timed out", {ec.message()});
  return HttpError::other(std::string(what) + " failed", {ec.message()});
}

}  // namespace

void H1Pool::start(std::shared_ptr<Exchange> exchange) {
  if (closed_) {
    exchange->settle(Ending::failed(*closed_));
    return;
  }
  running_.insert(exchange);
  asio::co_spawn(strand_, run(std::move(exchange)), asio::detached);
}

void H1Pool::cancel(const std::shared_ptr<Exchange>& exchange, Ending end) {
  exchange->settle(std::move(end));
  if (auto conn = std::static_pointer_cast<Conn>(exchange->carrier.lock())) {
    asio::error_code ec;
    conn->socket.close(ec);
  }
}

void H1Pool::shutdown() {
  // Requests on their way finish: their responses may still be read.
  if (!closed_) closed_ = HttpError::other("HTTP client is shut down");
  for (auto& [key, parked] : idle_) {
    for (auto& conn : parked) close_idle(*conn);
  }
  idle_.clear();
}

void H1Pool::close(HttpError why) {
  if (!closed_) closed_ = why;
  shutdown();
  auto running = std::move(running_);
  running_.clear();
  for (const auto& ex : running) cancel(ex, Ending::failed(why));
}

asio::awaitable<std::shared_ptr<H1Pool::Conn>> H1Pool::connect(std::shared_ptr<Exchange> ex) {
  std::vector<asio::ip::tcp::endpoint> endpoints;
  asio::error_code not_literal;
  // An address needs no lookup, and so starts no lookup thread that would
  // outlive the client's closing.
  const auto address = asio::ip::make_address(unbracketed(ex->url.host), not_literal);
  if (!not_literal) {
    endpoints.emplace_back(address, ex->url.port);
  } else {
    auto found = co_await lookup(strand_, ex->url.host, std::to_string(ex->url.port));
    if (!found) {
      ex->settle(Ending::failed(HttpError::connect("failed to resolve " + ex->url.host, {found.error().message()})));
      co_return nullptr;
    }
    for (const auto& r : *found) endpoints.emplace_back(r.endpoint().address(), r.endpoint().port());
  }
  // Cancelled or timed out while the name was looked up: open no connection.
  if (ex->finished()) co_return nullptr;
  auto conn = std::make_shared<Conn>(strand_);
  ex->carrier = conn;
  auto [cec, ep] = co_await asio::async_connect(conn->socket, endpoints, use_tuple);
  if (cec) {
    ex->settle(Ending::failed(io_error("connect", cec).wrapped(cec == asio::error::connection_refused
                                                                   ? "connection refused"
                                                                   : "cannot connect to " + ex->url.host)));
    co_return nullptr;
  }
  asio::error_code ec;
  conn->socket.set_option(asio::ip::tcp::no_delay(true), ec);
  co_return conn;
}

asio::awaitable<void> H1Pool::run(std::shared_ptr<Exchange> ex) {
  auto self = shared_from_this();
  // However the exchange ends, it leaves running_ (on the strand).
  struct Ended {
    H1Pool& pool;
    std::shared_ptr<Exchange> ex;
    ~Ended() { pool.running_.erase(ex); }
  } ended{*this, ex};
  const auto key = ex->url.server_key();
  std::string head = "POST " + ex->url.path_and_query + " HTTP/1.1\r\nHost: " + ex->url.authority + "\r\n";
  for (const auto& [name, value] : ex->headers) {
    std::string_view n(name);
    if (vessa_base::ascii_iequals(n, "host")) {
      continue;
    }
    head += name + ": " + value + "\r\n";
  }
  if (!ex->headers.get("content-length")) head += "Content-Length: " + std::to_string(ex->body.size()) + "\r\n";
  head += "\r\n";

  // A request that may have reached the server is never sent again: the
  // only replacement is of a pooled connection found closed before anything
  // was written to it.
  std::shared_ptr<Conn> conn = take_idle(key);
  if (!conn) {
    conn = co_await connect(ex);
    if (!conn || ex->finished()) co_return;
  }
  ex->carrier = conn;
  asio::error_code ec;
  auto remote = conn->socket.remote_endpoint(ec);
  if (!ec) ex->peer = SocketAddr{remote.address(), remote.port()};

  // In pieces, so that a stalled upload shows as no progress.
  constexpr std::size_t kPiece = 256 * 1024;
  auto [wec, wn] = co_await asio::async_write(conn->socket, asio::buffer(head), use_tuple);
  for (std::size_t off = 0; !wec && off < ex->body.size() && !ex->finished(); off += kPiece) {
    auto piece = asio::buffer(ex->body.data() + off, std::min(kPiece, ex->body.size() - off));
    std::tie(wec, wn) = co_await asio::async_write(conn->socket, piece, use_tuple);
    ex->progressed();
  }
  if (ex->finished()) co_return;
  if (wec) {
    ex->settle(Ending::failed(io_error("sending the request", wec)));
    co_return;
  }
  ex->request_sent();

  ResponseParser parser(*ex);
  std::vector<char> buf(64 * 1024);
  while (!parser.complete) {
    auto [rec, n] = co_await conn->socket.async_read_some(asio::buffer(buf), use_tuple);
    if (ex->finished()) co_return;
    if (rec == asio::error::eof) {
      parser.feed(nullptr, 0);  // a body delimited by the end of the connection
      if (ex->finished()) co_return;
      if (!parser.complete) {
        ex->settle(Ending::failed(HttpError::other(parser.head ? "connection closed before the response was complete"
                                                               : "connection closed before the response arrived")));
        co_return;
      }
      parser.keep_alive = false;
      break;
    }
    if (rec) {
      ex->settle(Ending::failed(io_error("receiving the response", rec)));
      co_return;
    }
    bool had_head = parser.head;
    bool ok = parser.feed(buf.data(), n);
    if (ex->finished()) {
      conn->socket.close(ec);
      co_return;
    }
    if (!ok) {
      ex->settle(Ending::failed(HttpError::other("malformed HTTP response", {parser.error_text()})));
      co_return;
    }
    // A response read whole in one go is reported with its body.
    if (parser.head && !had_head && !parser.complete) ex->head_arrived();
  }
  ex->head_done = ex->head_done || parser.head;
  ex->settle(Ending::completed());
  if (parser.keep_alive && !closed_) park(key, std::move(conn));
}

std::shared_ptr<H1Pool::Conn> H1Pool::take_idle(const std::string& key) {
  auto it = idle_.find(key);
  if (it == idle_.end()) return nullptr;
  auto& parked = it->second;
  std::shared_ptr<Conn> found;
  while (!found && !parked.empty()) {
    auto conn = std::move(parked.back());
    parked.pop_back();
    conn->idle_timer.cancel();
    if (still_usable(conn->socket)) {
      found = std::move(conn);
    } else {
      close_idle(*conn);
    }
  }
  if (parked.empty()) idle_.erase(it);
  return found;
}

void H1Pool::park(const std::string& key, std::shared_ptr<Conn> conn) {
  if (limits_.max_idle == 0) return close_idle(*conn);
  auto& parked = idle_[key];
  if (parked.size() >= limits_.max_idle) {
    // The one idle longest goes: the most recently used are the likeliest
    // to be warm (and still open at the server).
    close_idle(*parked.front());
    parked.pop_front();
  }
  conn->idle_timer.expires_after(limits_.idle_timeout);
  conn->idle_timer.async_wait([pool = weak_from_this(), key, weak = std::weak_ptr(conn)](const asio::error_code& ec) {
    auto self = pool.lock();
    auto conn = weak.lock();
    if (!ec && self && conn) self->expire(key, conn);
  });
  parked.push_back(std::move(conn));
}

void H1Pool::expire(const std::string& key, const std::shared_ptr<Conn>& conn) {
  // The timer may have fired just as the connection was taken for a request.
  auto it = idle_.find(key);
  if (it == idle_.end()) return;
  auto& parked = it->second;
  auto found = std::ranges::find(parked, conn);
  if (found == parked.end()) return;
  close_idle(**found);
  parked.erase(found);
  if (parked.empty()) idle_.erase(it);
}

}  // namespace vessa_http::detail
