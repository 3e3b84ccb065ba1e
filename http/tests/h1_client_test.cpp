/*
 * Drives HttpClient's plain HTTP/1 path against the h1_server.py peer process, whose /open, /seen
 * and x-connection answers let the tests observe connections from the server's side. SetUp gives
 * each test a fresh two-thread runtime, and run blocks on one awaitable request and returns its
 * Outcome. The cases cover which client a URL builds, connection reuse and replacement, the idle
 * pool's cap and timeout, limits on response bodies, close, and the error kinds for a refused port
 * and for text that is not a URL.
 */
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer_process.hpp"
#include "test_support.hpp"

namespace vessa_http::testing {
namespace {

class H1Client : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rt = vessa_runtime::Runtime::start(2);
    ASSERT_TRUE(rt) << rt.error();
    runtime_ = *rt;
  }
  Outcome run(asio::awaitable<Outcome> op) {
    auto r = runtime_->block_on(std::move(op));
    // A failed block_on records a non-fatal failure and yields an empty Outcome, so the test goes
    // on to its own assertions, which then fail.
    EXPECT_TRUE(r);
    return r ? std::move(*r) : Outcome{};
  }
  std::shared_ptr<vessa_runtime::Runtime> runtime_;
};

TEST_F(H1Client, NonHttpsUrlsBuildThePlainClient) {
  // Only an https scheme, in any letter case, selects the HTTP/3 client; empty text, text that
  // does not parse and other schemes all build the plain one.
  for (const char* url : {"http://127.0.0.1:8080", "not a url at all", "", "ftp://x"}) {
    auto c = HttpClient::build(url);
    ASSERT_TRUE(c) << url;
    EXPECT_FALSE((*c)->uses_http3()) << url;
  }
  for (const char* url : {"https://example.com", "HTTPS://EXAMPLE.COM/", "hTtPs://h:1"}) {
    auto c = HttpClient::build(url);
    ASSERT_TRUE(c) << url;
    EXPECT_TRUE((*c)->uses_http3()) << url;
  }
}

TEST_F(H1Client, EchoesKeepsTheConnectionAndReadsChunkedBodies) {
  PeerProcess srv("h1_server.py", {});
  ASSERT_TRUE(srv.ok());
  auto base = "http://127.0.0.1:" + std::to_string(srv.port());
  // Built without a runtime: it binds to the one running the first request.
  auto c = *HttpClient::build(base);
  HeaderMap h;
  ASSERT_TRUE(h.set("Authorization", "Bearer t0k"));
  auto a = run(post_and_read(c, base + "/echo", bytes_of("first"), h));
  ASSERT_TRUE(a.result) << describe(a.result.error());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, bytes_of("first"));
  EXPECT_EQ(a.header("x-auth"), "Bearer t0k");
  ASSERT_TRUE(a.peer);
  EXPECT_EQ(a.peer->to_string(), "127.0.0.1:" + std::to_string(srv.port()));

  // 300000 bytes sent to /chunked must come back byte for byte from a chunked response.
  auto big = pattern(300000);
  auto b = run(post_and_read(c, base + "/chunked", big));
  ASSERT_TRUE(b.result) << describe(b.result.error());
  EXPECT_TRUE(b.body == big);
  EXPECT_EQ(b.header("x-connection"), a.header("x-connection"));  // kept alive

  // The server closes after this one; the next request opens a new connection.
  auto d = run(post_and_read(c, base + "/close", bytes_of("bye")));
  ASSERT_TRUE(d.result) << describe(d.result.error());
  // An empty body still round-trips, and the differing x-connection shows a new connection after
  // /close.
  auto e = run(post_and_read(c, base + "/echo", {}));
  ASSERT_TRUE(e.result) << describe(e.result.error());
  EXPECT_TRUE(e.body.empty());
  EXPECT_NE(e.header("x-connection"), a.header("x-connection"));
}

TEST_F(H1Client, RequestThatMayHaveReachedTheServerIsNeverSentAgain) {
  PeerProcess srv("h1_server.py", {});
  ASSERT_TRUE(srv.ok());
  auto base = "http://127.0.0.1:" + std::to_string(srv.port());
  auto c = *HttpClient::build(base, runtime_);
  auto first = run(post_and_read(c, base + "/echo", bytes_of("pooled")));
  ASSERT_TRUE(first.result) << describe(first.result.error());
  // On the reused connection the server reads the request and hangs up.
  auto dropped = run(post_and_read(c, base + "/drop", bytes_of("once")));
  // The failure is returned to the caller instead of being retried on a fresh connection.
  ASSERT_FALSE(dropped.result);
  EXPECT_EQ(dropped.result.error().text, "connection closed before the response arrived");
  // /seen reports how often the server received that path with that body; "1" proves /drop was
  // delivered once.
  auto seen = run(post_and_read(c, base + "/seen", bytes_of("/drop\nonce")));
  ASSERT_TRUE(seen.result) << describe(seen.result.error());
  EXPECT_EQ(seen.body, bytes_of("1"));
}

TEST_F(H1Client, PooledConnectionTheServerClosedIsReplacedBeforeWriting) {
  PeerProcess srv("h1_server.py", {});
  ASSERT_TRUE(srv.ok());
  auto base = "http://127.0.0.1:" + std::to_string(srv.port());
  auto c = *HttpClient::build(base, runtime_);
  // /linger-close answers, and the server then closes this pooled connection some time later.
  auto first = run(post_and_read(c, base + "/linger-close", bytes_of("one")));
  ASSERT_TRUE(first.result) << describe(first.result.error());
  // Asked on a client of its own, so that the pooled connection stays idle.
  auto watcher = *HttpClient::build(base, runtime_);
  const auto hung_up = [&] {
    auto seen = run(post_and_read(watcher, base + "/seen", bytes_of("/linger-close/closed\none")));
    return seen.result && seen.body == bytes_of("1");
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms, for up to 20 s, until the server reports the close.
  while (!hung_up() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(hung_up()) << "the server never closed the pooled connection";
  // The client must notice that the idle connection was closed and open another before writing, so
  // the request succeeds with a new x-connection.
  auto second = run(post_and_read(c, base + "/echo", bytes_of("two")));
  ASSERT_TRUE(second.result) << describe(second.result.error());
  EXPECT_EQ(second.body, bytes_of("two"));
  EXPECT_NE(second.header("x-connection"), first.header("x-connection"));
}

TEST_F(H1Client, IdleConnectionsAreCappedPerServerAndClosedAfterTheIdlePeriod) {
  PeerProcess srv("h1_server.py", {});
  ASSERT_TRUE(srv.ok());
  auto base = "http://127.0.0.1:" + std::to_string(srv.port());
  // Its own connection is the one the server counts besides the client's.
  auto watcher = *HttpClient::build(base, runtime_);
  // Polls /open until the server reports `connections` open plus the watcher's own, for up to 20
  // s; otherwise it records a failure with the last count.
  const auto settles_at = [&](int connections) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string open;
    do {
      auto out = run(post_and_read(watcher, base + "/open", {}));
      open = std::string(out.body.begin(), out.body.end());
      if (open == std::to_string(connections + 1)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << open << " connections open at the server instead of " << connections + 1;
    return false;
  };

  // A burst of calls at once leaves no more than the cap open.
  const auto defaults = HttpClientOptions::from_environment();
  auto c = *HttpClient::build(base, runtime_);
  // Three times the cap, all in flight at once on their own threads, pushes the pool past the cap;
  // with a cap of 4, 12 calls run and the server should settle at 5 open.
  const int burst = 3 * static_cast<int>(defaults.max_idle_connections);
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < burst; ++i) {
    callers.emplace_back([&] {
      auto out = runtime_->block_on(post_and_read(c, base + "/sleep/300", {}));
      if (out && out->result) answered++;
    });
  }
  for (auto& t : callers) t.join();
  ASSERT_EQ(answered, burst);
  EXPECT_TRUE(settles_at(static_cast<int>(defaults.max_idle_connections)));

  // Nothing stays open for longer than the idle period.
  auto options = defaults;
  // A 200 ms idle period, so this client's idle connection closes without waiting for the default
  // period.
  options.idle_connection_timeout = std::chrono::milliseconds(200);
  auto brief = *HttpClient::build(base, runtime_, options);
  auto once = run(post_and_read(brief, base + "/echo", bytes_of("once")));
  ASSERT_TRUE(once.result) << describe(once.result.error());
  c.reset();  // its pool closes with it
  // With c's pool gone, zero means brief's idle connection was also closed after its 200 ms.
  EXPECT_TRUE(settles_at(0));
  auto again = run(post_and_read(brief, base + "/echo", bytes_of("again")));
  ASSERT_TRUE(again.result) << describe(again.result.error());
  // A new x-connection value shows the request did not reuse the expired connection.
  EXPECT_NE(again.header("x-connection"), once.header("x-connection"));
}

TEST_F(H1Client, ResponseBodiesAreBoundedInSizeAndInStallTime) {
  PeerProcess srv("h1_server.py", {});
  ASSERT_TRUE(srv.ok());
  auto base = "http://127.0.0.1:" + std::to_string(srv.port());
  auto options = HttpClientOptions::from_environment();
  options.max_response_body = 1024 * 1024;
  options.stall_timeout = std::chrono::seconds(1);
  auto c = *HttpClient::build(base, runtime_, options);
  const std::string too_large = "response body exceeds the limit of 1048576 bytes";
  // Each case gets status 200 and then fails while its body is read: an announced length one past
  // the limit, an announced length far beyond it, an endless chunked body, a 4 MiB body ended by
  // close, and a body that stops for the 1 s stall limit.
  for (auto [path, error] : {std::pair{"/announce/1048577", too_large},
                             std::pair{"/announce/99999999999999999", too_large},
                             std::pair{"/endless-chunked", too_large},
                             std::pair{"/until-close/4194304", too_large},
                             std::pair{"/stall", std::string("response body made no progress for 1 s")}}) {
    SCOPED_TRACE(path);
    auto out = run(post_and_read(c, base + path, {}));
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.result.error().text, error);
  }
  // A body of exactly 1048576 bytes is accepted, so the limit is inclusive.
  auto exact = run(post_and_read(c, base + "/until-close/1048576", {}));
  ASSERT_TRUE(exact.result) << describe(exact.result.error());
  EXPECT_EQ(exact.body.size(), 1024u * 1024);
}

TEST_F(H1Client, CloseEndsIdleConnectionsAndEveryCall) {
  PeerProcess srv("h1_server.py", {});
  ASSERT_TRUE(srv.ok());
  auto base = "http://127.0.0.1:" + std::to_string(srv.port());
  auto c = *HttpClient::build(base, runtime_);
  ASSERT_TRUE(run(post_and_read(c, base + "/echo", bytes_of("before"))).result);
  c->close();
  // A second close is allowed, and calls after it fail as closed by the client.
  c->close();
  EXPECT_TRUE(closed_by_client(run(post_and_read(c, base + "/echo", bytes_of("after"))).result));

  // The idle connection is gone at once, not after the idle period: only
  // the watcher's own is left.
  auto watcher = *HttpClient::build(base, runtime_);
  std::string open;
  // Up to 100 polls 20 ms apart, about 2 s in all.
  for (int i = 0; i < 100 && open != "1"; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto out = run(post_and_read(watcher, base + "/open", {}));
    open = std::string(out.body.begin(), out.body.end());
  }
  EXPECT_EQ(open, "1");

  // The head of the first call succeeded, while both its body and the unanswered call end as
  // closed by the client.
  auto mid = runtime_->block_on(close_mid_call(*HttpClient::build(base, runtime_), base + "/stall", base + "/sleep/300"));
  ASSERT_TRUE(mid);
  ASSERT_TRUE(mid->head) << describe(mid->head.error());
  EXPECT_TRUE(closed_by_client(mid->body));
  EXPECT_TRUE(closed_by_client(mid->unanswered));
}

TEST_F(H1Client, RefusedPortIsAConnectError) {
  std::uint16_t port;
  {
    // Binding an acceptor to port 0 takes a free port; leaving the block closes it, so nothing
    // listens there and the connect is refused.
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  auto url = "http://127.0.0.1:" + std::to_string(port);
  auto out = run(post_and_read(*HttpClient::build(url, runtime_), url + "/rpc", bytes_of("x")));
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, HttpError::Kind::Connect);
}

TEST_F(H1Client, UrlThatIsNotAUrlFailsAtTheRequest) {
  // build accepts text that is not a URL; the failure comes from the request, as Kind::Other
  // rather than Connect.
  auto c = HttpClient::build("not a url", runtime_);
  ASSERT_TRUE(c);
  auto out = run(post_and_read(*c, "not a url/rpc", {}));
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, HttpError::Kind::Other);
}

}  // namespace
}  // namespace vessa_http::testing
