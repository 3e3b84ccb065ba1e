/*
 * Builds HTTP clients, each bound to one transport: HTTP/3 when the server URL's scheme is https,
 * an HTTP/1.1 pool otherwise. A mutex-guarded State holds the options, the runtime and a core
 * (runtime, strand, transport), and the core is created lazily by the first request. post turns a
 * request into an Exchange carrying its limits and awaits the head through strand_op, which starts
 * the watchdog and the transport on the strand. A Response then owns the exchange, reads its
 * headers and its body, and cancels an unread exchange when dropped. close and stats hand their
 * work to the same strand.
 */
#include "vessa_http/client.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <future>
#include <mutex>

#include "exchange_watch.hpp"
#include "h1_pool.hpp"
#include "h3_pool.hpp"
#include "strand_op.hpp"
#include "tls_credentials.hpp"
#include "transport.hpp"
#include "url.hpp"
#include "vessa/ascii.hpp"
#include "vessa_config/variables.hpp"

namespace vessa_http {

using detail::ClientCore;
using detail::Exchange;

// quic_trace is on whenever the variable is set, whatever its value; unset certificate variables
// leave empty paths.
HttpClientOptions HttpClientOptions::from_environment() {
  namespace variables = vessa_config::variables;
  HttpClientOptions o;
  o.quic_trace = variables::raw(variables::kQuicTrace).has_value();
  o.cert_file = variables::raw(variables::kCertFile).value_or("");
  o.cert_dir = variables::raw(variables::kCertDir).value_or("");
  return o;
}

struct HttpClient::State {
  std::mutex mutex;
  HttpClientOptions options;
  std::shared_ptr<vessa_runtime::Runtime> runtime;
  std::shared_ptr<detail::TlsCredentials> credentials;  // HTTP/3 only
  std::shared_ptr<ClientCore> core;
  bool closed = false;

  ~State() {
    // A client that never sent a request has no core and nothing to shut down.
    if (core) {
      // Connections close on their own strand; the core lives until then.
      asio::post(core->strand, [core = core] { core->transport->shutdown(); });
    }
  }
};

// No runtime here: the first request takes the current one.
std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::build(std::string_view server_url) {
  return build(server_url, nullptr);
}

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::build(std::string_view server_url,
                                                                        std::shared_ptr<vessa_runtime::Runtime> runtime) {
  return build(server_url, std::move(runtime), HttpClientOptions::from_environment());
}

std::expected<std::shared_ptr<HttpClient>, HttpError> HttpClient::build(std::string_view server_url,
                                                                        std::shared_ptr<vessa_runtime::Runtime> runtime,
                                                                        HttpClientOptions options) {
  // An unparseable URL, or any scheme other than "https", gives an HTTP/1.1 client; each post
  // checks its own URL against this choice.
  auto scheme = detail::url_scheme(server_url);
  bool http3 = scheme && *scheme == "https";
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->runtime = std::move(runtime);
  if (http3) {
    // Credentials load at build time, so an unreadable certificate file or directory fails build
    // rather than the first request.
    auto creds = detail::TlsCredentials::load(state->options.cert_file, state->options.cert_dir);
    if (!creds) return std::unexpected(creds.error());
    state->credentials = std::move(*creds);
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(state), http3));
}

HttpClient::HttpClient(std::shared_ptr<State> state, bool http3) : state_(std::move(state)), http3_(http3) {}

HttpClient::~HttpClient() = default;

// Runs under the mutex, so concurrent first requests create one core. A closed client fails even
// when a core exists.
std::expected<std::shared_ptr<ClientCore>, HttpError> HttpClient::core() {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return std::unexpected(HttpError::closed());
  if (state_->core) return state_->core;
  // A runtime given to build wins; otherwise the one whose block_on or worker thread this is.
  auto rt = state_->runtime ? state_->runtime : vessa_runtime::Runtime::current();
  if (!rt) {
    return std::unexpected(
        HttpError::other("no runtime for the HTTP client: await it inside Runtime::block_on or on a runtime worker"));
  }
  // One strand per client: every Exchange and transport call of this client runs on it.
  detail::Strand strand = asio::make_strand(rt->io_context());
  std::unique_ptr<detail::Transport> transport;
  if (http3_) {
    transport = std::make_unique<detail::H3Pool>(strand, state_->credentials, state_->options);
  } else {
    // The HTTP/1.1 pool's coroutines keep it alive through shared ownership.
    struct Holder final : detail::Transport {
      std::shared_ptr<detail::H1Pool> pool;
      void start(std::shared_ptr<Exchange> ex) override { pool->start(std::move(ex)); }
      void cancel(const std::shared_ptr<Exchange>& ex, detail::Ending end) override {
        pool->cancel(ex, std::move(end));
      }
      void shutdown() override { pool->shutdown(); }
      void close(HttpError why) override { pool->close(std::move(why)); }
    };
    auto holder = std::make_unique<Holder>();
    holder->pool = std::make_shared<detail::H1Pool>(
        strand, detail::H1Pool::Limits{state_->options.max_idle_connections,
                                       state_->options.idle_connection_timeout});
    transport = std::move(holder);
  }
  // Kept, so later requests from threads with no current runtime reuse it.
  state_->runtime = rt;
  state_->core = std::make_shared<ClientCore>(rt, strand, std::move(transport), state_->options);
  return state_->core;
}

// Repeated calls return at once; from then on core() refuses every new request with the closed
// error.
void HttpClient::close() {
  std::shared_ptr<ClientCore> core;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    core = state_->core;
  }
  // Before any request there are no connections to close.
  if (!core) return;
  // Handed to the strand, not waited for: the calling thread may be inside
  // a call, driving the runtime itself once this returns.
  asio::post(core->strand, [core] { core->transport->close(HttpError::closed()); });
  core->runtime->ensure_driven();
}

// Before the first request every counter reads zero.
HttpClient::Stats HttpClient::stats() const {
  std::shared_ptr<ClientCore> core;
  {
    std::lock_guard lock(state_->mutex);
    core = state_->core;
  }
  if (!core) return {};
  // Counters change on the strand; a copy taken there is consistent.
  std::promise<Stats> p;
  auto f = p.get_future();
  asio::post(core->strand, [&p, core] {
    const auto& s = core->transport->stats;
    p.set_value(Stats{s.connections_opened, s.early_data_attempts, s.early_data_rejected});
  });
  return f.get();
}

asio::awaitable<std::expected<Response, HttpError>> HttpClient::post(std::string url, HeaderMap headers,
                                                                     std::vector<std::uint8_t> body) {
  // nanoseconds::max means no head limit; the remaining parameters take their declared defaults.
  return post(std::move(url), std::move(headers), std::move(body), std::chrono::nanoseconds::max());
}

asio::awaitable<std::expected<Response, HttpError>> HttpClient::post(std::string url, HeaderMap headers,
                                                                     std::vector<std::uint8_t> body,
                                                                     std::chrono::nanoseconds head_timeout,
                                                                     EarlyData early,
                                                                     std::chrono::nanoseconds total_timeout) {
  // Taken before any parsing, so the total limit counts from the call itself.
  const auto posted = detail::Clock::now();
  auto parsed = detail::parse_url(url);
  if (!parsed) co_return std::unexpected(HttpError::other("invalid request URL \"" + url + "\""));
  // An http URL on an HTTP/3 client, or an https URL on an HTTP/1.1 client, fails before any
  // network work.
  if (http3_ != (parsed->scheme == "https")) {
    co_return std::unexpected(HttpError::other("URL scheme \"" + parsed->scheme + "\" does not match this client (" +
                                               (http3_ ? "HTTP/3, https only" : "HTTP/1.1, no https") + ")"));
  }
  auto core = this->core();
  if (!core) co_return std::unexpected(core.error());
  auto c = *core;
  auto ex = std::make_shared<Exchange>();
  ex->url = std::move(*parsed);
  ex->headers = std::move(headers);
  ex->body = std::move(body);
  ex->head_timeout = head_timeout;
  ex->total_timeout = total_timeout;
  // Guards the addition against overflow: with total_timeout at nanoseconds::max the room is
  // smaller, the branch is skipped and total_deadline stays time_point::max, meaning no total
  // limit.
  if (total_timeout < std::chrono::duration_cast<std::chrono::nanoseconds>(detail::Clock::time_point::max() - posted)) {
    ex->total_deadline = posted + std::chrono::duration_cast<detail::Clock::duration>(total_timeout);
  }
  // Only EarlyData::Allow lets the request travel as replayable early data.
  ex->replayable = early == EarlyData::Allow;
  ex->stall_timeout = c->options.stall_timeout;
  ex->max_body = c->options.max_response_body;
  // Runs on the strand. on_head is set before the transport starts, and the watchdog is armed
  // first, so a head or a request_sent reported during start already finds a receiver and a
  // rewatch hook.
  auto start = [c, ex](detail::Completion<detail::HeadResult> done) {
    if (ex->error) {
      done(std::unexpected(*ex->error));
      return;
    }
    ex->on_head = std::move(done);
    // Stamps progress now, so the send-stall limit starts at hand-over, not at construction.
    ex->progressed();
    detail::watch_exchange(c, ex);
    c->transport->start(ex);
  };
  auto cancel = [c, ex] {
    // Only an exchange still waiting for its head is cancelled here; once the head is in, the
    // Response owns the rest.
    if (!ex->head_done && !ex->finished()) c->transport->cancel(ex, detail::Ending::failed(HttpError::other("request cancelled")));
  };
  auto op = detail::strand_op<detail::HeadResult>(c->strand, std::move(start), std::move(cancel));
  auto head = co_await std::move(op);
  if (!head) co_return std::unexpected(head.error());
  // The body is passed along when it arrived together with the head.
  co_return Response(c, ex, std::move(*head));
}

// ---------------------------------------------------------------------------

Response::Response(std::shared_ptr<ClientCore> core, std::shared_ptr<Exchange> exchange,
                   std::optional<std::vector<std::uint8_t>> body)
    : core_(std::move(core)), exchange_(std::move(exchange)), body_(std::move(body)) {
  // Written before the head was reported and never after.
  status_ = exchange_->status;
  peer_ = exchange_->peer;
}

// The exchange this Response held is abandoned before it takes over the other's.
Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    abandon();
    core_ = std::move(other.core_);
    exchange_ = std::move(other.exchange_);
    status_ = other.status_;
    peer_ = other.peer_;
    body_ = std::move(other.body_);
  }
  return *this;
}

Response::~Response() { abandon(); }

// Posts the check to the strand, the only place exchange state is read. A body already taken or
// awaited by read_body is left to finish; anything else unfinished is cancelled. Clearing the
// pointers makes a second call, or the destructor after a move, do nothing.
void Response::abandon() {
  if (!core_ || !exchange_) return;
  asio::post(core_->strand, [core = core_, ex = exchange_] {
    if (!ex->finished() && !ex->body_taken && !ex->on_body) {
      core->transport->cancel(ex, detail::Ending::failed(HttpError::other("request cancelled")));
    }
  });
  core_.reset();
  exchange_.reset();
}

// Linear and case-insensitive; the first matching field wins. After a move or abandon there is no
// exchange and the answer is nullptr.
const std::string* Response::header(std::string_view name) const {
  if (!exchange_) return nullptr;
  for (const auto& [n, v] : exchange_->response_headers) {
    if (vessa_base::ascii_iequals(n, name)) return &v;
  }
  return nullptr;
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, HttpError>> Response::read_body() {
  // A body that came with the head is handed out once. A second call falls through: notify_head
  // had set body_taken, so start reports "already read".
  if (body_) {
    auto body = std::move(*body_);
    body_.reset();
    co_return body;
  }
  if (!core_ || !exchange_) co_return std::unexpected(HttpError::other("response has no body to read"));
  auto c = core_;
  auto ex = exchange_;
  // Refuses a second reader. A finished exchange delivers at once, with its body or its error;
  // otherwise settle delivers later.
  auto start = [ex](detail::Completion<detail::BodyResult> done) {
    if (ex->body_taken || ex->on_body) {
      done(std::unexpected(HttpError::other("response body was already read")));
      return;
    }
    ex->on_body = std::move(done);
    if (ex->finished()) ex->deliver_body();
  };
  auto cancel = [c, ex] {
    // Ends the exchange with a failure unless it already finished.
    if (!ex->finished()) c->transport->cancel(ex, detail::Ending::failed(HttpError::other("request cancelled")));
  };
  auto op = detail::strand_op<detail::BodyResult>(c->strand, std::move(start), std::move(cancel));
  auto result = co_await std::move(op);
  co_return result;
}

}  // namespace vessa_http
