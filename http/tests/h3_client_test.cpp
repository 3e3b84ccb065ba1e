/*
 * Exercises the HTTP/3 client against the server that the H3Client fixture starts, through its
 * server(), client(port), base(port) and run helpers. The server's paths and its x-connection and
 * x-early-data headers show what happened on the wire. The client's stats counters show how many
 * connections were opened and how 0-RTT fared. The cases cover multiplexing past the stream limit,
 * large bodies, server restart and early data, keep-alive against a short idle timeout, stream and
 * connection errors with their codes, connect failures, cancellation, dropped responses, packet
 * loss, close and a scheme mismatch.
 */
#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <memory>
#include <set>
#include <thread>
#include <string>

#include "h3_fixture.hpp"

namespace vessa_http::testing {
namespace {

TEST_F(H3Client, PostIsEchoedWithStatusAndPeer) {
  auto srv = server();
  auto c = client(srv->port());
  auto out = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("hello over h3")));
  ASSERT_TRUE(out.result) << describe(out.result.error());
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, bytes_of("hello over h3"));
  ASSERT_TRUE(out.peer);
  // The peer is the server's loopback address and its port.
  EXPECT_EQ(out.peer->port, srv->port());
  EXPECT_TRUE(out.peer->ip.is_loopback());
}


TEST_F(H3Client, ConcurrentRequestsShareOneConnectionBeyondTheStreamLimit) {
  // The server allows 50 concurrent streams, a quarter of the 200 requests.
  auto srv = server({"--max-streams", "50"});
  auto c = client(srv->port());
  auto outs = runtime_->block_on(concurrent_echoes(c, base(srv->port()) + "/echo", 200));
  ASSERT_TRUE(outs);
  std::set<std::string> connections;
  for (int i = 0; i < 200; ++i) {
    const auto& o = (*outs)[i];
    ASSERT_TRUE(o.result) << i << ": " << describe(o.result.error());
    // Result i must carry body "request i", so answers are matched to their own requests.
    EXPECT_EQ(o.body, bytes_of("request " + std::to_string(i)));
    connections.insert(o.header("x-connection"));
  }
  // One x-connection value and one opened connection: requests past the limit wait for streams
  // instead of opening more connections.
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_EQ(c->stats().connections_opened, 1u);
}

TEST_F(H3Client, LargeBodiesArriveIntactBothWays) {
  auto srv = server();
  auto c = client(srv->port());
  constexpr std::size_t kSize = 64u * 1024 * 1024;
  auto up = pattern(kSize);
  up[12345] ^= 0x5a;  // not just the server's own pattern
  auto hashed = run(post_and_read(c, base(srv->port()) + "/sha256", up));
  ASSERT_TRUE(hashed.result) << describe(hashed.result.error());
  // The upload is checked by the server's hash of it, and the 64 MiB download by comparing its
  // hash with that of the same pattern.
  EXPECT_EQ(std::string(hashed.body.begin(), hashed.body.end()), sha256_hex(up));
  auto down = run(post_and_read(c, base(srv->port()) + "/size/" + std::to_string(kSize), {}));
  ASSERT_TRUE(down.result) << describe(down.result.error());
  ASSERT_EQ(down.body.size(), kSize);
  EXPECT_EQ(sha256_hex(down.body), sha256_hex(pattern(kSize)));
}

TEST_F(H3Client, ServerRestartIsAnsweredOnANewConnection) {
  auto srv = server();
  auto port = srv->port();
  auto c = client(port);
  auto first = run(post_and_read(c, base(port) + "/echo", bytes_of("one")));
  ASSERT_TRUE(first.result) << describe(first.result.error());
  srv->stop();
  srv = server({"--port", std::to_string(port)});
  // The new process must bind the old port, since the client keeps addressing it.
  ASSERT_EQ(srv->port(), port);
  // The ticket from the old process is unknown to the new one: early data
  // is refused and the request must be sent again in 1-RTT.
  auto second = run(post_and_read(c, base(port) + "/echo", bytes_of("two")));
  ASSERT_TRUE(second.result) << describe(second.result.error());
  EXPECT_EQ(second.body, bytes_of("two"));
  auto st = c->stats();
  EXPECT_EQ(st.connections_opened, 2u);
  EXPECT_EQ(st.early_data_attempts, 1u);
  EXPECT_EQ(st.early_data_rejected, 1u);
}

TEST_F(H3Client, QuietConnectionOutlivesTheServersShortIdleTimeout) {
  // The server forgets a connection after 1 s without a word, long before
  // the client's usual 15 s keep-alive: pings at half its limit keep the
  // connection through a quiet spell of several limits.
  auto srv = server({"--idle-timeout", "1"});
  auto c = client(srv->port());
  auto first = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("one")));
  ASSERT_TRUE(first.result) << describe(first.result.error());
  // 3000 ms is three of the server's 1 s limits, with no request in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  auto second = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("two")));
  ASSERT_TRUE(second.result) << describe(second.result.error());
  EXPECT_EQ(second.body, bytes_of("two"));
  // The same x-connection and a single opened connection show that the pings kept the connection
  // alive.
  EXPECT_EQ(second.header("x-connection"), first.header("x-connection"));
  EXPECT_EQ(c->stats().connections_opened, 1u);
}

TEST_F(H3Client, SecondConnectionSendsItsRequestInEarlyData) {
  auto srv = server();
  auto c = client(srv->port());
  auto first = run(post_and_read(c, base(srv->port()) + "/close", bytes_of("one")));
  ASSERT_TRUE(first.result) << describe(first.result.error());
  // The first connection sends no early data.
  EXPECT_EQ(first.header("x-early-data"), "0");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server's close arrives
  auto second = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("two")));
  ASSERT_TRUE(second.result) << describe(second.result.error());
  EXPECT_EQ(second.body, bytes_of("two"));
  // Answered before the handshake finished: the request came in 0-RTT.
  auto st = c->stats();
  EXPECT_EQ(st.early_data_attempts, 1u);
  EXPECT_EQ(st.early_data_rejected, 0u);
  EXPECT_EQ(second.header("x-early-data"), "1");
  // A different x-connection: the second request went over a new connection.
  EXPECT_NE(second.header("x-connection"), first.header("x-connection"));
}

TEST_F(H3Client, StreamResetByTheServerNamesTheCode) {
  auto srv = server();
  auto c = client(srv->port());
  auto out = run(post_and_read(c, base(srv->port()) + "/reset", bytes_of("x")));
  ASSERT_FALSE(out.result);
  // A stream reset is Kind::Other with the H3 code named in the text, and no QUIC code is set.
  EXPECT_EQ(out.result.error().kind, HttpError::Kind::Other);
  EXPECT_EQ(out.result.error().text, "Remote reset: H3_REQUEST_REJECTED");
  EXPECT_TRUE(out.result.error().is_stream_reset());
  EXPECT_EQ(out.result.error().h3_code, 0x10bu);  // H3_REQUEST_REJECTED
  EXPECT_EQ(out.result.error().quic_code, std::nullopt);
  // The connection survives a stream reset.
  auto next = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("after")));
  ASSERT_TRUE(next.result) << describe(next.result.error());
  // Still one opened connection, so the follow-up request used the same connection.
  EXPECT_EQ(c->stats().connections_opened, 1u);
}

TEST_F(H3Client, ConnectionClosedByTheServerCarriesItsCode) {
  auto srv = server();
  auto c = client(srv->port());
  // /abort makes the server close the whole connection with H3_EXCESSIVE_LOAD and the reason
  // "busy".
  auto out = run(post_and_read(c, base(srv->port()) + "/abort", bytes_of("x")));
  ASSERT_FALSE(out.result);
  const HttpError& e = out.result.error();
  EXPECT_EQ(e.text, "connection closed by the server");
  EXPECT_EQ(e.causes, std::vector<std::string>{"H3_EXCESSIVE_LOAD: busy"});
  // Connection scope with an H3 code and no QUIC code tells this apart from the stream reset in
  // the test above.
  EXPECT_EQ(e.code_scope, HttpError::CodeScope::Connection);
  EXPECT_EQ(e.h3_code, 0x107u);
  EXPECT_EQ(e.quic_code, std::nullopt);
  EXPECT_FALSE(e.is_stream_reset());
}

TEST_F(H3Client, ConnectFailuresAreConnectErrors) {
  // A port nobody listens on: the ICMP port unreachable ends the attempt.
  std::uint16_t closed_port;
  {
    asio::io_context io;
    // Binding a UDP socket to port 0 takes a free port, and leaving the block closes it again.
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = s.local_endpoint().port();
  }
  auto c = HttpClient::build("https://127.0.0.1:" + std::to_string(closed_port), runtime_);
  ASSERT_TRUE(c);
  auto refused = run(post_and_read(*c, "https://127.0.0.1:" + std::to_string(closed_port) + "/rpc", bytes_of("x")));
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, HttpError::Kind::Connect) << describe(refused.result.error());
  // A refusal is a Connect error but not a TLS failure.
  EXPECT_EQ(refused.result.error().text, "connection refused (ICMP port unreachable)");
  EXPECT_FALSE(refused.result.error().is_tls_failure());

  // A server whose CA is not trusted.
  TempDir other;
  auto srv = server({}, other.path());
  auto untrusted = run(post_and_read(client(srv->port()), base(srv->port()) + "/echo", bytes_of("x")));
  ASSERT_FALSE(untrusted.result);
  EXPECT_EQ(untrusted.result.error().kind, HttpError::Kind::Connect);
  // The handshake failure is also a Connect error, and is_tls_failure tells it apart from the
  // refusal.
  EXPECT_NE(untrusted.result.error().text.find("not trusted"), std::string::npos)
      << describe(untrusted.result.error());
  EXPECT_TRUE(untrusted.result.error().is_tls_failure());
}

TEST_F(H3Client, CancelledRequestLeavesTheConnectionUsable) {
  using namespace asio::experimental::awaitable_operators;
  auto srv = server();
  auto c = client(srv->port());
  // Races the post against a 300 ms timer; index 1 means the timer won and the post was cancelled,
  // since /hang never answers.
  auto op = [](std::shared_ptr<HttpClient> c, std::string url) -> asio::awaitable<bool> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    auto r = co_await (c->post(url, {}, bytes_of("never answered")) || t.async_wait(asio::use_awaitable));
    co_return r.index() == 1;
  };
  auto timed_out = runtime_->block_on(op(c, base(srv->port()) + "/hang"));
  ASSERT_TRUE(timed_out);
  EXPECT_TRUE(*timed_out);
  auto next = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("after")));
  ASSERT_TRUE(next.result) << describe(next.result.error());
  EXPECT_EQ(next.body, bytes_of("after"));
  // Cancelling the stream did not cost the connection: the next request succeeds on the first one.
  EXPECT_EQ(c->stats().connections_opened, 1u);
}

// True when the head arrives with status 200; the body is never read.
asio::awaitable<bool> drop_unread_body(std::shared_ptr<HttpClient> c, std::string url) {
  auto r = co_await c->post(url, {}, {});
  co_return r.has_value() && r->status() == 200;
  // The response goes away here with most of its 8 MiB still to come.
}

TEST_F(H3Client, ResponseDroppedUnreadAbandonsOnlyItsStream) {
  auto srv = server();
  auto c = client(srv->port());
  // Three 8 MiB responses are dropped in turn after their heads arrive.
  for (int i = 0; i < 3; ++i) {
    auto headed = runtime_->block_on(drop_unread_body(c, base(srv->port()) + "/size/8388608"));
    ASSERT_TRUE(headed);
    EXPECT_TRUE(*headed);
  }
  auto next = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("still here")));
  ASSERT_TRUE(next.result) << describe(next.result.error());
  EXPECT_EQ(next.body, bytes_of("still here"));
  // One opened connection: each drop gave up only its own stream.
  EXPECT_EQ(c->stats().connections_opened, 1u);
}

TEST_F(H3Client, HundredRequestsThroughALossyPath) {
  auto srv = server();
  // A UDP proxy in front of the server drops datagrams at the rate its --loss 0.1 argument sets.
  PeerProcess proxy("udp_proxy.py", {"--target", std::to_string(srv->port()), "--loss", "0.1"});
  ASSERT_TRUE(proxy.ok());
  auto c = client(proxy.port());
  auto op = [](std::shared_ptr<HttpClient> c, std::string url) -> asio::awaitable<int> {
    int good = 0;
    for (int i = 0; i < 100; ++i) {
      // Bodies grow by 40 bytes per request, from 7 bytes for "lossy 0" to 3968 for "lossy 99".
      auto body = bytes_of("lossy " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 40, 'z'));
      auto o = co_await post_and_read(c, url, body);
      if (o.result && o.status == 200 && o.body == body) ++good;
    }
    co_return good;
  };
  auto good = runtime_->block_on(op(c, base(proxy.port()) + "/echo"));
  ASSERT_TRUE(good);
  // Every one of the 100 requests must come back exactly, despite the loss.
  EXPECT_EQ(*good, 100);
}

TEST_F(H3Client, CloseSendsConnectionCloseAndEndsEveryCall) {
  auto srv = server();
  const auto url = base(srv->port());
  auto c = client(srv->port());
  auto first = run(post_and_read(c, url + "/echo", bytes_of("before")));
  ASSERT_TRUE(first.result) << describe(first.result.error());
  c->close();
  // A second close is allowed, and every later call fails as closed by the client.
  c->close();
  EXPECT_TRUE(closed_by_client(run(post_and_read(c, url + "/echo", bytes_of("after"))).result));

  // The server heard an application close with H3_NO_ERROR, rather than
  // nothing until its idle timeout.
  auto watcher = client(srv->port());
  // Each /closes line names a connection and how it closed; the newlines around the expected line,
  // and the one put before the answer, make it match whole lines only.
  const std::string expected = "\n" + first.header("x-connection") + " app 0x100\n";
  std::string closes;
  // Up to 100 polls 20 ms apart, about 2 s in all.
  for (int i = 0; i < 100 && closes.find(expected) == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto out = run(post_and_read(watcher, url + "/closes", {}));
    closes = "\n" + std::string(out.body.begin(), out.body.end());
  }
  EXPECT_NE(closes.find(expected), std::string::npos) << closes;

  // Both the body of the /stall call, whose head was read, and the unanswered /hang call must end
  // as closed by the client.
  auto mid = runtime_->block_on(close_mid_call(client(srv->port()), url + "/stall", url + "/hang"));
  ASSERT_TRUE(mid);
  ASSERT_TRUE(mid->head) << describe(mid->head.error());
  EXPECT_TRUE(closed_by_client(mid->body));
  EXPECT_TRUE(closed_by_client(mid->unanswered));
}

TEST_F(H3Client, RequestToADifferentSchemeIsRefused) {
  // A client built for https refuses an http URL with Kind::Other.
  auto c = client(443);
  auto out = run(post_and_read(c, "http://localhost:1/rpc", {}));
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, HttpError::Kind::Other);
}

}  // namespace
}  // namespace vessa_http::testing
