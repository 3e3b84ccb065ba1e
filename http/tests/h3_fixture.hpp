/*
 * Gives the HTTP/3 tests a CA that clients trust through SSL_CERT_FILE, Python peer processes that
 * serve certificates from it, a runtime per test, and helpers that run coroutines to completion
 * from the test thread. SetUpTestSuite builds the certificate directory once per suite. SetUp
 * clears the process-wide ticket cache and starts a two-worker runtime, which server, client and
 * run then use. concurrent_echoes spawns n numbered requests on one executor and waits on a shared
 * timer that the last completion cancels, so results come back in request order.
 */
#pragma once
// The HTTP/3 tests' fixture: a CA the clients trust, aioquic peers, a
// runtime, and helpers for many requests in flight.

#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "h3_ticket_cache.hpp"
#include "peer_process.hpp"
#include "test_support.hpp"

namespace vessa_http::testing {

// The body "request i" lets a caller check that each answer landed in slot i.
inline asio::awaitable<Outcome> numbered_echo(std::shared_ptr<HttpClient> c, std::string url, int i) {
  co_return co_await post_and_read(c, url, bytes_of("request " + std::to_string(i)));
}

// Shared by every spawned request: outs has one slot per request, left counts those still running,
// and done is a two-minute timer whose cancellation wakes the waiting coroutine early.
struct Gather {
  std::vector<Outcome> outs;
  int left;
  asio::steady_timer done;
};

struct Collect {
  std::shared_ptr<Gather> g;
  int i;
  // The exception pointer is ignored; the completion still fills its slot and counts down, so the
  // waiter is not left hanging.
  void operator()(std::exception_ptr, Outcome o) const {
    g->outs[static_cast<std::size_t>(i)] = std::move(o);
    // With n = 4, the fourth completion takes left from 1 to 0 and cancels the timer.
    if (--g->left == 0) g->done.cancel();
  }
};

// n requests in flight at once from one coroutine.
inline asio::awaitable<std::vector<Outcome>> concurrent_echoes(std::shared_ptr<HttpClient> c, std::string url, int n) {
  auto ex = co_await asio::this_coro::executor;
  auto g = std::make_shared<Gather>(Gather{std::vector<Outcome>(static_cast<std::size_t>(n)), n,
                                           asio::steady_timer(ex, std::chrono::minutes(2))});
  for (int i = 0; i < n; ++i) asio::co_spawn(ex, numbered_echo(c, url, i), Collect{g, i});
  asio::error_code ec;
  // ec absorbs the operation_aborted from that cancel so the wait does not throw; if two minutes
  // pass first, unfinished slots keep their default Outcome.
  co_await g->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return std::move(g->outs);
}

// Lowercase hex of the SHA-256 digest, two characters per byte, 64 in all; a byte 0xa3 gives 'a'
// then '3'.
inline std::string sha256_hex(const std::vector<std::uint8_t>& data) {
  unsigned char digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    static const char* k = "0123456789abcdef";
    hex += k[b >> 4];
    hex += k[b & 15];
  }
  return hex;
}

class H3Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new TempDir();
    // The CA must exist before any client loads it as its trust store.
    std::string cmd = std::string(VESSA_HTTP_PYTHON) + " -c \"import sys; sys.path.insert(0, '" + VESSA_HTTP_PEERS +
                      "'); import certs; certs.ensure('" + certs_->path() + "')\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Overwrites any inherited value so that clients built from environment options trust this CA;
    // SSL_CERT_DIR is removed so no other directory adds trust.
    setenv("SSL_CERT_FILE", (certs_->path() + "/ca.pem").c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }
  static void TearDownTestSuite() {
    unsetenv("SSL_CERT_FILE");
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    // Tickets are shared process-wide; each test starts without any.
    detail::ticket_cache::clear();
    // Each test gets its own two-worker runtime.
    auto rt = vessa_runtime::Runtime::start(2);
    ASSERT_TRUE(rt) << rt.error();
    runtime_ = *rt;
  }

  std::unique_ptr<PeerProcess> server(std::vector<std::string> extra = {}, std::string certdir = {}) {
    std::vector<std::string> args{"--certdir", certdir.empty() ? certs_->path() : certdir};
    args.insert(args.end(), extra.begin(), extra.end());
    auto p = std::make_unique<PeerProcess>("h3_server.py", args);
    // EXPECT rather than ASSERT, so the process is returned even without a port and callers check
    // ok() themselves.
    EXPECT_TRUE(p->ok()) << "HTTP/3 peer did not start";
    return p;
  }

  std::shared_ptr<HttpClient> client(std::uint16_t port,
                                     HttpClientOptions options = HttpClientOptions::from_environment()) {
    auto c = HttpClient::build(base(port), runtime_, std::move(options));
    EXPECT_TRUE(c);
    // Every client here must have chosen HTTP/3.
    EXPECT_TRUE((*c)->uses_http3());
    return *c;
  }

  static std::string base(std::uint16_t port) { return "https://localhost:" + std::to_string(port); }

  Outcome run(asio::awaitable<Outcome> op) {
    auto r = runtime_->block_on(std::move(op));
    EXPECT_TRUE(r);
    // On a runtime failure the test is marked failed and an empty Outcome comes back.
    return r ? std::move(*r) : Outcome{};
  }

  // One CA directory per process, made by SetUpTestSuite and deleted by TearDownTestSuite.
  inline static TempDir* certs_ = nullptr;
  std::shared_ptr<vessa_runtime::Runtime> runtime_;
};

}  // namespace vessa_http::testing
