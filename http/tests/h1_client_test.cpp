#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "peer_process.hpp"
#include "test_support.hpp"

namespace vessa_http::testing {
namespace {

class H1Client : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rt = Runtime::start(2);
    ASSERT_TRUE(rt) << rt.error();
    runtime_ = *rt;
  }
  Outcome run(asio::awaitable<Outcome> op) {
    auto r = runtime_->block_on(std::move(op));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : Outcome{};
  }
  std::shared_ptr<Runtime> runtime_;
};

TEST_F(H1Client, NonHttpsUrlsBuildThePlainClient) {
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

  auto big = pattern(300000);
  auto b = run(post_and_read(c, base + "/chunked", big));
  ASSERT_TRUE(b.result) << describe(b.result.error());
  EXPECT_TRUE(b.body == big);
  EXPECT_EQ(b.header("x-connection"), a.header("x-connection"));  // kept alive

  // The server closes after this one; the next request opens a new connection.
  auto d = run(post_and_read(c, base + "/close", bytes_of("bye")));
  ASSERT_TRUE(d.result) << describe(d.result.error());
  auto e = run(post_and_read(c, base + "/echo", {}));
  ASSERT_TRUE(e.result) << describe(e.result.error());
  EXPECT_TRUE(e.body.empty());
  EXPECT_NE(e.header("x-connection"), a.header("x-connection"));
}

TEST_F(H1Client, RefusedPortIsAConnectError) {
  std::uint16_t port;
  {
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
  auto c = HttpClient::build("not a url", runtime_);
  ASSERT_TRUE(c);
  auto out = run(post_and_read(*c, "not a url/rpc", {}));
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind, HttpError::Kind::Other);
}

}  // namespace
}  // namespace vessa_http::testing
