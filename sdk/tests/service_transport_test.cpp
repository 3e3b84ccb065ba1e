// The client against the local stand-in service: transport failures and
// their diagnostics.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include "support/service_fixture.hpp"

namespace vessa_sdk {
namespace {

using namespace std::chrono_literals;
using sdk_test::run;
using sdk_test::ServiceTest;
using sdk_test::capture_text;

// ---- transport failures and their diagnostics ----

TEST_F(ServiceTest, Slow_TimeoutAgainstAServerThatNeverAnswers) {
  svc_->script(R"({"method": "list_regions", "hang": true})");
  vessa_log::ScopedCapture capture(vessa_log::Level::Info);
  const SdkError e = fails(h3());
  EXPECT_EQ(e.kind(), SdkErrorKind::Connection);
  EXPECT_EQ(e.message(), "connection failed\n\n  server: " + svc_->https_url() +
                             "/rpc\n\n  timed out waiting for RPC response\n  request timeout: 30s");
  int reports = 0;
  for (const auto& ev : capture.events()) {
    if (ev.field("activity").value_or("").starts_with("Waiting for list regions (")) ++reports;
  }
  EXPECT_GE(reports, 13);
  EXPECT_LE(reports, 15);
  // The abandoned request leaves the client usable.
  svc_->control("POST", "scripts/clear");
}

// A call's own limit bounds head and body together and replaces the 30-s
// head limit: a hanging answer and a trickled body (which never stalls long
// enough for the no-progress limit) both end at the limit, and the client
// goes on serving the next call.
TEST_F(ServiceTest, CallLimitBoundsTheWholeExchange) {
  for (const char* script : {R"({"method": "list_regions", "hang": true})",
                             R"({"method": "list_regions", "trickle": 0.3})"}) {
    svc_->script(script);
    auto c = h3()->with_timeout(CallTimeout::within(700ms));
    const auto started = std::chrono::steady_clock::now();
    const SdkError e = fails(c);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(e.kind(), SdkErrorKind::Connection) << script;
    EXPECT_EQ(e.message(), "connection failed\n\n  server: " + svc_->https_url() +
                               "/rpc\n\n  timed out after 0.7 s waiting for RPC response\n  request timeout: 0.7s")
        << script;
    EXPECT_TRUE(e.request_id().has_value()) << script;
    EXPECT_LT(took, 10s) << script;  // far below the 30-s limit it replaced
    svc_->control("POST", "scripts/clear");
    EXPECT_TRUE(run(c->list_regions()).has_value()) << script;
  }
}

// Unlimited and long limits let an answer later than 30 s through; the
// standard limit does not. The service answers after 31 s.
TEST_F(ServiceTest, Slow_LongerLimitsOutwaitTheHeadLimit) {
  for (const auto timeout : {CallTimeout::within(60s), CallTimeout::unlimited()}) {
    svc_->script(R"({"method": "list_regions", "delay": 31})");
    EXPECT_TRUE(run(h3()->with_timeout(timeout)->list_regions()).has_value());
  }
}

std::uint16_t closed_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return s.local_endpoint().port();
}

std::uint16_t closed_tcp_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// "connection failed", then the given lines, with the client's error text
// (whatever the HTTP library says) in the "error" line.
void expect_connection_diagnostic(const SdkError& e, const std::string& url, const std::string& tail) {
  EXPECT_EQ(e.kind(), SdkErrorKind::Connection) << e.message();
  const std::string head = "connection failed\n\n  server: " + url + "\n  error: ";
  const std::string msg = e.message();
  ASSERT_TRUE(msg.starts_with(head)) << msg;
  const auto error_end = msg.find('\n', head.size());
  ASSERT_NE(error_end, std::string::npos) << msg;
  EXPECT_GT(error_end, head.size()) << "empty error text: " << msg;
  EXPECT_EQ(msg.substr(error_end), "\n\n" + tail) << msg;
}

TEST_F(ServiceTest, ConnectionFailureToAnIpLiteral) {
  const std::uint16_t udp = closed_udp_port();
  const std::string h3_url = "https://127.0.0.1:" + std::to_string(udp);
  expect_connection_diagnostic(fails(client(h3_url)), h3_url + "/rpc",
                               "  address: IPv4  127.0.0.1:" + std::to_string(udp) +
                                   "\n\n  hint: vessa requires QUIC (UDP " + std::to_string(udp) +
                                   "). ensure UDP is not blocked.");
  const std::uint16_t tcp = closed_tcp_port();
  const std::string h1_url = "http://127.0.0.1:" + std::to_string(tcp);
  // Plain HTTP goes over TCP: no word about UDP.
  expect_connection_diagnostic(fails(client(h1_url)), h1_url + "/rpc",
                               "  address: IPv4  127.0.0.1:" + std::to_string(tcp));
}

TEST_F(ServiceTest, ConnectionFailureToANameThatDoesNotResolve) {
  const std::string url = "https://vessa-sdk-test.invalid:4433";
  const SdkError e = fails(client(url));
  const std::string msg = e.message();
  const std::string dns = "  dns: FAILED to resolve vessa-sdk-test.invalid: ";
  const auto at = msg.find(dns);
  ASSERT_NE(at, std::string::npos) << msg;
  expect_connection_diagnostic(e, url + "/rpc", msg.substr(at));
  EXPECT_TRUE(msg.ends_with("\n\n  DNS resolution failed. check your network connection and DNS settings.")) << msg;
  EXPECT_EQ(msg.find("hint:"), std::string::npos) << msg;
}

TEST_F(ServiceTest, RequestFailureAfterConnectingCarriesTheResetHintOnce) {
  svc_->script(R"({"method": "list_regions", "reset": 267, "times": 2})");  // H3_REQUEST_REJECTED
  const SdkError e = fails(h3());
  EXPECT_EQ(e.kind(), SdkErrorKind::SendRequest);
  const std::string msg = e.message();
  const std::string hint =
      "\n\n  hint: remote HTTP/3 peer reset the request after QUIC connected; this is not a basic UDP reachability "
      "failure.";
  EXPECT_TRUE(msg.starts_with("failed to send request\n  server: " + svc_->https_url() + "/rpc\n  error: ")) << msg;
  EXPECT_TRUE(msg.ends_with(hint)) << msg;
  EXPECT_EQ(msg.find("hint:"), msg.rfind("hint:")) << msg;
  EXPECT_NE(msg.find("H3_REQUEST_REJECTED"), std::string::npos) << msg;

  // A dropped HTTP/1.1 connection is a request failure without the HTTP/3 hint.
  const SdkError dropped = fails(h1());
  EXPECT_EQ(dropped.kind(), SdkErrorKind::SendRequest) << dropped.message();
  EXPECT_EQ(dropped.message().find("hint:"), std::string::npos) << dropped.message();
}

TEST_F(ServiceTest, TokenWithALineBreakFailsBeforeSendingAndStaysSecret) {
  const std::string token = "s3cr3t-token\r\nx-evil: 1";
  vessa_log::ScopedCapture capture;
  for (const auto& url : {svc_->https_url(), svc_->http_url()}) {
    const SdkError e = fails(client(url, token));
    EXPECT_EQ(e.kind(), SdkErrorKind::SendRequest) << e.message();
    EXPECT_TRUE(e.message().starts_with("failed to send request\n  server: " + url + "/rpc\n  error: "));
    EXPECT_EQ(e.message().find("s3cr3t"), std::string::npos) << e.message();
  }
  EXPECT_TRUE(svc_->received().empty());
  for (const auto& ev : capture.events()) EXPECT_EQ(capture_text(ev).find("s3cr3t"), std::string::npos);
}

TEST_F(ServiceTest, ServerTextThatIsNotAUrlFailsAtTheFirstCall) {
  auto c = client("not a url");
  EXPECT_FALSE(c->http()->uses_http3());
  const SdkError e = fails(c);
  EXPECT_TRUE(e.kind() == SdkErrorKind::SendRequest || e.kind() == SdkErrorKind::Connection) << e.message();
  EXPECT_NE(e.message().find("  server: not a url/rpc\n"), std::string::npos) << e.message();
}

}  // namespace
}  // namespace vessa_sdk
