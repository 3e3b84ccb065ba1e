#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "peer_process.hpp"
#include "test_support.hpp"

namespace vessa_http::testing {
namespace {

class H3Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir();
    setenv("SSL_CERT_FILE", (certs_->path() + "/ca.pem").c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    auto rt = Runtime::start(2);
    ASSERT_TRUE(rt) << rt.error();
    runtime_ = *rt;
  }

  std::unique_ptr<PeerProcess> server(std::vector<std::string> extra = {}, std::string certdir = {}) {
    std::vector<std::string> args{"--certdir", certdir.empty() ? certs_->path() : certdir};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<PeerProcess>("h3_server.py", args);
    EXPECT_TRUE(p->ok()) << "HTTP/3 peer did not start";
    return p;
  }

  std::shared_ptr<HttpClient> client(std::uint16_t port) {
    auto c = HttpClient::build(base(port), runtime_);
    EXPECT_TRUE(c);
    EXPECT_TRUE((*c)->uses_http3());
    return *c;
  }

  static std::string base(std::uint16_t port) { return "https://localhost:" + std::to_string(port); }

  Outcome run(asio::awaitable<Outcome> op) {
    auto r = runtime_->block_on(std::move(op));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : Outcome{};
  }

  static TempDir* certs_;
  std::shared_ptr<Runtime> runtime_;
};

TempDir* H3Client::certs_ = nullptr;

TEST_F(H3Client, PostIsEchoedWithStatusAndPeer) {
  auto srv = server();
  auto c = client(srv->port());
  auto out = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("hello over h3")));
  ASSERT_TRUE(out.result) << describe(out.result.error());
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, bytes_of("hello over h3"));
  ASSERT_TRUE(out.peer);
  EXPECT_EQ(out.peer->port, srv->port());
  EXPECT_TRUE(out.peer->ip.is_loopback());
}

}  // namespace
}  // namespace vessa_http::testing
