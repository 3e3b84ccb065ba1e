// HTTP/3 under server faults: crashes, GOAWAY, stateless resets, hostile
// bodies and slow paths.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "h3_fixture.hpp"
#include "h3_ticket_cache.hpp"

namespace vessa_http::testing {
namespace {

using namespace std::chrono_literals;

// Polls a condition on the test thread for up to `limit`.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A server behind a relay that stays up when the server dies: the client
// hears no ICMP error, only silence, as from a remote host. The server
// comes back on its port with no stateless reset for the old connection.
class H3Crash : public H3Client {
 protected:
  void start() {
    srv_ = server();
    port_ = srv_->port();
    relay_ = std::make_unique<PeerProcess>("udp_proxy.py",
                                           std::vector<std::string>{"--target", std::to_string(port_), "--loss", "0"});
    ASSERT_TRUE(relay_->ok());
    c_ = client(relay_->port());
    url_ = base(relay_->port());
  }
  // From the test's thread: a peer dies with the thread that started it.
  void restart() {
    srv_ = server({"--port", std::to_string(port_)});
    ASSERT_EQ(srv_->port(), port_);
  }

  std::unique_ptr<PeerProcess> srv_, relay_;
  std::uint16_t port_ = 0;
  std::shared_ptr<HttpClient> c_;
  std::string url_;
};

TEST_F(H3Crash, RequestTheRestartedServerNeverAcknowledgedGoesToANewConnection) {
  // The head limit is far below the 30 s a lost request used to wait, far
  // above the time to notice.
  enum class When { AtOnce, AfterAQuietSpell };
  for (When when : {When::AtOnce, When::AfterAQuietSpell}) {
    SCOPED_TRACE(when == When::AtOnce ? "call at once" : "call after a quiet spell");
    start();
    // A 2-s limit makes the connection ping after 0.5 s of quiet.
    auto before = run(post_and_read_within(c_, url_ + "/echo", bytes_of("before"), 2s));
    ASSERT_TRUE(before.result) << describe(before.result.error());
    srv_->kill();
    restart();
    // Long enough for an unanswered keep-alive ping to give the old
    // connection up before the call.
    if (when == When::AfterAQuietSpell) std::this_thread::sleep_for(3s);
    auto after = run(post_and_read_within(c_, url_ + "/echo", bytes_of("after"), 6s));
    ASSERT_TRUE(after.result) << describe(after.result.error());
    EXPECT_EQ(after.body, bytes_of("after"));
    EXPECT_EQ(after.header("x-seen"), "1");
    EXPECT_EQ(c_->stats().connections_opened, 2u);
  }
}

TEST_F(H3Crash, RequestTheServerAcknowledgedWaitsForItsLimitAfterACrash) {
  start();
  auto before = run(post_and_read(c_, url_ + "/echo", bytes_of("before")));
  ASSERT_TRUE(before.result) << describe(before.result.error());
  // The server takes the request (and acknowledges it), then dies: it may
  // have acted on it, so it is not sent again. (A second is ample for the
  // acknowledgement even on a loaded machine.)
  std::thread crash([&] {
    std::this_thread::sleep_for(1s);
    srv_->kill();
  });
  auto lost = run(post_and_read_within(c_, url_ + "/hang", bytes_of("lost"), 3s));
  crash.join();
  restart();
  ASSERT_FALSE(lost.result);
  EXPECT_EQ(lost.result.error().kind, HttpError::Kind::ResponseTimeout) << describe(lost.result.error());
  EXPECT_EQ(c_->stats().connections_opened, 1u);

  auto after = run(post_and_read_within(c_, url_ + "/echo", bytes_of("after"), 20s));
  ASSERT_TRUE(after.result) << describe(after.result.error());
  EXPECT_EQ(after.body, bytes_of("after"));
  EXPECT_EQ(c_->stats().connections_opened, 2u);
}

TEST_F(H3Client, HandshakeTheServerNeverCompletedIsLeftForANewConnection) {
  // The client's handshake Finished is lost for 3 s; the server forgets a
  // handshake after 2 s of silence. The first call is answered once the
  // path heals, well inside its limit, and only once.
  auto srv = server({"--idle-timeout", "2"});
  PeerProcess relay("udp_proxy.py", {"--target", std::to_string(srv->port()), "--loss", "0", "--drop-handshake", "3"});
  ASSERT_TRUE(relay.ok());
  auto c = client(relay.port());
  auto first = run(post_and_read_within(c, base(relay.port()) + "/echo", bytes_of("first"), 15s));
  ASSERT_TRUE(first.result) << describe(first.result.error());
  EXPECT_EQ(first.body, bytes_of("first"));
  EXPECT_EQ(first.header("x-seen"), "1");
  EXPECT_GT(c->stats().connections_opened, 1u);
}

TEST_F(H3Client, AnsweredRequestsKeepTheirConnectionPastTheHeadLimit) {
  // A live but slow server is not mistaken for a dead one (a generous
  // limit: its pings must be answered in half of it on a busy machine).
  auto srv = server();
  auto c = client(srv->port());
  auto slow = run(post_and_read_within(c, base(srv->port()) + "/hang", bytes_of("slow"), 4s));
  ASSERT_FALSE(slow.result);
  EXPECT_EQ(slow.result.error().kind, HttpError::Kind::ResponseTimeout);
  auto next = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("next")));
  ASSERT_TRUE(next.result) << describe(next.result.error());
  EXPECT_EQ(c->stats().connections_opened, 1u);
}

TEST_F(H3Client, GoawayResendsEveryUnprocessedRequestExactlyOnce) {
  for (const char* loss : {"0", "0.1"}) {
    SCOPED_TRACE(std::string("loss ") + loss);
    auto srv = server();  // declines each batch size once per process
    PeerProcess path("udp_proxy.py", {"--target", std::to_string(srv->port()), "--loss", loss});
    ASSERT_TRUE(path.ok());
    for (int n : {1, 4, 16}) {
      SCOPED_TRACE(n);
      auto c = client(path.port());
      auto outs = runtime_->block_on(concurrent_echoes(c, base(path.port()) + "/goaway/" + std::to_string(n), n));
      ASSERT_TRUE(outs);
      for (int i = 0; i < n; ++i) {
        const auto& o = (*outs)[static_cast<std::size_t>(i)];
        ASSERT_TRUE(o.result) << i << ": " << describe(o.result.error());
        EXPECT_EQ(o.body, bytes_of("request " + std::to_string(i)));
        EXPECT_EQ(o.header("x-seen"), "1") << i;
      }
      // Under loss, a handshake that hears nothing back for three PTOs
      // (its Initial or the answer lost twice) starts over on another
      // connection.
      if (std::string(loss) == "0") {
        EXPECT_EQ(c->stats().connections_opened, 2u);
      } else {
        EXPECT_GE(c->stats().connections_opened, 2u);
      }
    }
  }
}

TEST_F(H3Client, StatelessResetIsNamedAndTheRequestIsNotResent) {
  auto srv = server();
  auto c = client(srv->port());
  auto first = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("one")));
  ASSERT_TRUE(first.result) << describe(first.result.error());
  auto reset = run(post_and_read(c, base(srv->port()) + "/stateless-reset", bytes_of("x")));
  ASSERT_FALSE(reset.result);
  EXPECT_EQ(reset.result.error().text, "stateless reset received: the server lost the connection's state");
  EXPECT_EQ(c->stats().connections_opened, 1u);  // not sent again elsewhere
  auto next = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("two")));
  ASSERT_TRUE(next.result) << describe(next.result.error());
  EXPECT_NE(next.header("x-connection"), first.header("x-connection"));
  EXPECT_EQ(c->stats().connections_opened, 2u);
}

TEST_F(H3Client, ResponseBodiesAreBoundedInSizeAndInStallTime) {
  auto srv = server();
  auto options = HttpClientOptions::from_environment();
  options.max_response_body = 1024 * 1024;
  options.stall_timeout = 1s;
  auto c = client(srv->port(), options);
  const std::string too_large = "response body exceeds the limit of 1048576 bytes";
  struct Case {
    std::string path;
    std::string error;  // empty: the body arrives
  };
  for (const Case& k : {Case{"/size/1048576", ""}, Case{"/announce/1048577", too_large},
                        Case{"/unsized/4194304", too_large},
                        Case{"/stall", "response body made no progress for 1 s"}}) {
    SCOPED_TRACE(k.path);
    auto out = run(post_and_read(c, base(srv->port()) + k.path, {}));
    if (k.error.empty()) {
      ASSERT_TRUE(out.result) << describe(out.result.error());
      EXPECT_EQ(out.body.size(), 1024u * 1024);
      continue;
    }
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.status, 200);  // the head stands; reading the body fails
    EXPECT_EQ(out.result.error().text, k.error);
  }
  // Only the streams were stopped.
  auto next = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("next")));
  ASSERT_TRUE(next.result) << describe(next.result.error());
  EXPECT_EQ(c->stats().connections_opened, 1u);
}

TEST_F(H3Client, HeadLimitStartsAfterASlowUploadWasSent) {
  auto srv = server();
  // About 6 s for the upload at 256 KiB/s, three times the head limit.
  PeerProcess proxy("udp_proxy.py", {"--target", std::to_string(srv->port()), "--loss", "0", "--rate", "262144"});
  ASSERT_TRUE(proxy.ok());
  auto c = client(proxy.port());
  auto up = pattern(1536 * 1024);
  auto out = run(post_and_read_within(c, base(proxy.port()) + "/sha256", up, 2s));
  ASSERT_TRUE(out.result) << describe(out.result.error());
  EXPECT_EQ(std::string(out.body.begin(), out.body.end()), sha256_hex(up));
}

TEST_F(H3Client, ResponsesBreakingTheRulesOrTheFieldLimitFailOnlyTheirOwnRequest) {
  auto srv = server();
  auto c = client(srv->port());
  const std::string mismatch = "response body does not match its content-length of ";
  const std::string too_many = "response header section exceeds the limit of 65536 bytes";
  struct Case {
    std::string path;
    std::string error;  // empty: answered
    bool head = false;  // the head stands; reading the body fails
  };
  for (const Case& k : {Case{"/mismatch/10", mismatch + "10 bytes", true},
                        Case{"/mismatch/2000", mismatch + "2000 bytes", true},
                        Case{"/headers/60/1000", ""},  // within the limit as counted with its overhead
                        Case{"/headers/70/1000", too_many},
                        Case{"/headers/10000/1", too_many},  // thousands of tiny fields
                        Case{"/trailers/70/1000", "response trailer section exceeds the limit of 65536 bytes", true}}) {
    SCOPED_TRACE(k.path);
    auto out = run(post_and_read(c, base(srv->port()) + k.path, bytes_of("body")));
    if (k.error.empty()) {
      ASSERT_TRUE(out.result) << describe(out.result.error());
      EXPECT_EQ(out.body, bytes_of("body"));
      continue;
    }
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().text, k.error);
    EXPECT_EQ(out.status, k.head ? 200 : 0);
  }
  auto next = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("next")));
  ASSERT_TRUE(next.result) << describe(next.result.error());
  EXPECT_EQ(c->stats().connections_opened, 1u);
}

TEST_F(H3Client, SessionsResumeOnlyUnderAStoreThatStillTrustsTheServer) {
  auto srv = server();
  TempDir other;
  ASSERT_TRUE(make_certs(other.path()));
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  const std::string trusted = read(certs_->path() + "/ca.pem");
  const std::string untrusted = read(other.path() + "/ca.pem");
  ASSERT_EQ(trusted.size(), untrusted.size());  // so that only the content tells an in-place rewrite

  // The store at the same path no longer trusts the server, however it was
  // replaced.
  enum class Replace { Rename, InPlace, Relink };
  for (auto how : {Replace::Rename, Replace::InPlace, Replace::Relink}) {
    SCOPED_TRACE(static_cast<int>(how));
    detail::ticket_cache::clear();
    TempDir dir;
    const std::string store = dir.path() + "/ca.pem";
    if (how == Replace::Relink) {
      write(dir.path() + "/a.pem", trusted);
      std::filesystem::create_symlink(dir.path() + "/a.pem", store);
    } else {
      write(store, trusted);
    }
    auto options = HttpClientOptions::from_environment();
    options.cert_file = store;

    auto first = run(post_and_read(client(srv->port(), options), base(srv->port()) + "/echo", bytes_of("one")));
    ASSERT_TRUE(first.result) << describe(first.result.error());
    ASSERT_TRUE(eventually([] { return detail::ticket_cache::size() == 1; }));
    auto second_client = client(srv->port(), options);
    auto second = run(post_and_read(second_client, base(srv->port()) + "/echo", bytes_of("two")));
    ASSERT_TRUE(second.result) << describe(second.result.error());
    EXPECT_EQ(second.header("x-early-data"), "1");

    switch (how) {
      case Replace::Rename:
        write(store + ".new", untrusted);
        std::filesystem::rename(store + ".new", store);
        break;
      case Replace::InPlace:
        write(store, untrusted);
        break;
      case Replace::Relink:
        write(dir.path() + "/b.pem", untrusted);
        std::filesystem::create_symlink(dir.path() + "/b.pem", store + ".new");
        std::filesystem::rename(store + ".new", store);
        break;
    }
    auto third_client = client(srv->port(), options);
    auto third = run(post_and_read(third_client, base(srv->port()) + "/echo", bytes_of("three")));
    ASSERT_FALSE(third.result) << "resumed under a store that no longer trusts the server";
    EXPECT_NE(describe(third.result.error()).find("not trusted"), std::string::npos) << describe(third.result.error());
    EXPECT_EQ(third_client->stats().early_data_attempts, 0u);
  }
}

TEST_F(H3Client, OnlyReplayableRequestsTravelAsEarlyData) {
  auto srv = server();
  for (EarlyData early : {EarlyData::Allow, EarlyData::Refuse}) {
    const bool allowed = early == EarlyData::Allow;
    SCOPED_TRACE(allowed ? "replayable" : "not replayable");
    detail::ticket_cache::clear();
    auto first = run(post_and_read(client(srv->port()), base(srv->port()) + "/echo", bytes_of("one")));
    ASSERT_TRUE(first.result) << describe(first.result.error());
    ASSERT_TRUE(eventually([] { return detail::ticket_cache::size() == 1; }));
    auto c = client(srv->port());
    auto out = run(post_and_read(c, base(srv->port()) + "/echo", bytes_of("two"), {}, early));
    ASSERT_TRUE(out.result) << describe(out.result.error());
    EXPECT_EQ(out.header("x-early-data"), allowed ? "1" : "0");
    // (The peer learns of the resumption only when the handshake completes,
    // after it answered early data.)
    if (!allowed) EXPECT_EQ(out.header("x-resumed"), "1");
  }
}

TEST(TicketCache, KeepsTheMostRecentlyUsedWithinItsCapacity) {
  namespace tc = detail::ticket_cache;
  tc::clear();
  auto ticket = [](std::uint8_t b) { return detail::Ticket{{b}, {b}}; };
  for (std::size_t i = 0; i < tc::kCapacity; ++i) tc::store("s" + std::to_string(i), ticket(1));
  ASSERT_TRUE(tc::find("s0"));  // now the most recently used
  tc::store("s1", ticket(2));   // replaced, not added
  tc::store("new", ticket(3));  // evicts the least recently used: s2
  EXPECT_EQ(tc::size(), tc::kCapacity);
  EXPECT_FALSE(tc::find("s2"));
  ASSERT_TRUE(tc::find("s0"));
  ASSERT_TRUE(tc::find("s1"));
  EXPECT_EQ(tc::find("s1")->session, std::vector<std::uint8_t>{2});
  EXPECT_TRUE(tc::find("new"));
  tc::clear();
}

TEST(TicketCache, ForgetsTheTicketsOfOneTrustStore) {
  namespace tc = detail::ticket_cache;
  tc::clear();
  for (const char* trust : {"aa", "ab"}) {
    for (const char* server : {"h1:443", "h2:443"}) tc::store(tc::key(trust, server), detail::Ticket{{1}, {1}});
  }
  tc::forget_trust("a");  // not a prefix match
  EXPECT_EQ(tc::size(), 4u);
  tc::forget_trust("aa");
  EXPECT_EQ(tc::size(), 2u);
  EXPECT_FALSE(tc::find(tc::key("aa", "h1:443")));
  EXPECT_TRUE(tc::find(tc::key("ab", "h2:443")));
  tc::clear();
}

}  // namespace
}  // namespace vessa_http::testing
