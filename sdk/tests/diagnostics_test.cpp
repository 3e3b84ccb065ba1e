#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>

#include "support/local_service.hpp"
#include "vessa/log_capture.hpp"
#include "vessa_sdk/client.hpp"
#include "vessa_sdk/diagnostics.hpp"

// Every name lookup of this test program passes here, so that a test can
// tell whether one happened.
namespace {
std::atomic<int> name_lookups{0};
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  name_lookups.fetch_add(1);
  return real(node, service, hints, res);
}

namespace vessa_sdk {
namespace {

using namespace std::chrono_literals;
using vessa_http::HttpError;
using vessa_http::SocketAddr;

SocketAddr addr(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

TEST(ExtractHostPortTest, Table) {
  const struct {
    const char* url;
    HostPort expected;
  } cases[] = {
      {"https://api.example.com/rpc", {"api.example.com", 443}},
      {"http://api.example.com/rpc", {"api.example.com", 80}},
      {"http://127.0.0.1:8080/rpc", {"127.0.0.1", 8080}},
      {"HTTPS://api.example.com/rpc", {"api.example.com", 443}},
      {"http://h.example:443/rpc", {"h.example", 443}},
      {"https://h.example:443/rpc", {"h.example", 443}},
      {"https://[::1]:4433/rpc", {"[::1]", 4433}},
      {"https://h.example:99999/rpc", {"https://h.example:99999/rpc", 443}},
      {"not a url/rpc", {"not a url/rpc", 443}},
      {"/rpc", {"/rpc", 443}},
      {"localhost:8080/rpc", {"localhost:8080/rpc", 80}},  // a scheme without a host
  };
  for (const auto& c : cases) EXPECT_EQ(extract_host_port(c.url), c.expected) << c.url;
}

TEST(ResolveIpLiteralTest, OnlyBareAddresses) {
  EXPECT_EQ(resolve_ip_literal("127.0.0.1", 443), addr("127.0.0.1", 443));
  EXPECT_EQ(resolve_ip_literal("::1", 8443), addr("::1", 8443));
  EXPECT_EQ(resolve_ip_literal("[::1]", 443), std::nullopt);
  EXPECT_EQ(resolve_ip_literal("api.example.com", 443), std::nullopt);
  EXPECT_EQ(resolve_ip_literal("1.2.3", 443), std::nullopt);
}

TEST(SummarizeAddrsTest, FirstFourOnly) {
  const std::vector<SocketAddr> six{addr("10.0.0.1", 443), addr("::1", 443), addr("10.0.0.3", 443),
                                    addr("10.0.0.4", 443), addr("10.0.0.5", 443), addr("10.0.0.6", 443)};
  EXPECT_EQ(summarize_addrs(six), "10.0.0.1:443, [::1]:443, 10.0.0.3:443, 10.0.0.4:443");
  EXPECT_EQ(summarize_addrs({}), "");
}

TEST(FormatElapsedTest, Table) {
  const struct {
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {0ns, "0ms"},         {742ms, "742ms"},        {999ms, "999ms"},   {999999999ns, "999ms"},
      {1000ms, "1.0s"},     {1049ms, "1.0s"},        {1051ms, "1.1s"},   {2s + 400us, "2.0s"},
      {12345ms, "12.3s"},   {4000ms + 999us, "4.0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.elapsed), c.text) << c.elapsed.count();
}

TEST(TimeoutDiagnosticTest, ExactText) {
  const SdkError e = build_timeout_diagnostic("https://api.example.com/rpc", 30s + 900ms);
  EXPECT_EQ(e.kind(), SdkErrorKind::Connection);
  EXPECT_EQ(e.message(),
            "connection failed\n"
            "\n"
            "  server: https://api.example.com/rpc\n"
            "\n"
            "  timed out waiting for RPC response\n"
            "  request timeout: 30s");
}

// A call's own limit is named in the text; without one the text above stands.
TEST(TimeoutDiagnosticTest, NamesTheCallsOwnLimit) {
  const struct {
    CallTimeout timeout;
    const char* lines;
  } cases[] = {
      {CallTimeout{}, "  timed out waiting for RPC response\n  request timeout: 30s"},
      {CallTimeout::within(500ms), "  timed out after 0.5 s waiting for RPC response\n  request timeout: 0.5s"},
      {CallTimeout::within(60s), "  timed out after 60 s waiting for RPC response\n  request timeout: 60s"},
      {CallTimeout::within(1250ms), "  timed out after 1.25 s waiting for RPC response\n  request timeout: 1.25s"},
      {CallTimeout::within(250us), "  timed out after 0.00025 s waiting for RPC response\n  request timeout: 0.00025s"},
  };
  for (const auto& c : cases) {
    const SdkError e = build_timeout_diagnostic("https://api.example.com/rpc", c.timeout);
    EXPECT_EQ(e.kind(), SdkErrorKind::Connection);
    EXPECT_EQ(e.message(), std::string("connection failed\n\n  server: https://api.example.com/rpc\n\n") + c.lines);
  }
}

TEST(ConnectionDiagnosticTest, EveryLookupOutcome) {
  const std::string head_ip =
      "connection failed\n\n  server: https://10.1.2.3:4433/rpc\n  error: connection refused\n\n";
  EXPECT_EQ(connection_diagnostic("https://10.1.2.3:4433/rpc", HttpError::connect("connection refused"), std::error_code{}).message(),
            head_ip +
                "  address: IPv4  10.1.2.3:4433\n"
                "\n"
                "  hint: vessa requires QUIC (UDP 4433). ensure UDP is not blocked.");

  const std::string url = "https://api.example.com/rpc";
  const std::string head = "connection failed\n\n  server: " + url + "\n  error: timed out\n\n";
  EXPECT_EQ(connection_diagnostic(url, HttpError::timeout("timed out"), std::make_error_code(std::errc::timed_out)).message(),
            head + "  dns: FAILED to resolve api.example.com: " + std::make_error_code(std::errc::timed_out).message() +
                "\n\n  DNS resolution failed. check your network connection and DNS settings.");
  EXPECT_EQ(connection_diagnostic(url, HttpError::timeout("timed out"), std::vector<SocketAddr>{}).message(),
            head + "  dns: api.example.com resolved to 0 addresses");
  EXPECT_EQ(connection_diagnostic(url, HttpError::timeout("timed out"), std::vector<SocketAddr>{addr("192.0.2.7", 443), addr("2001:db8::1", 443)})
                .message(),
            head +
                "  dns: api.example.com resolves to:\n"
                "    IPv4  192.0.2.7:443\n"
                "    IPv6  [2001:db8::1]:443\n"
                "\n"
                "  hint: vessa requires QUIC (UDP 443). ensure UDP is not blocked.");
}

// The reset hint follows the codes the transport set, whatever the texts.
TEST(RequestFailureDiagnosticTest, ResetHintFromTheStreamResetCode) {
  using vessa_http::HttpError;
  const std::string hint =
      "\n\n  hint: remote HTTP/3 peer reset the request after QUIC connected; this is not a basic UDP reachability "
      "failure.";
  const auto coded = [](HttpError e, HttpError::CodeScope scope, std::uint64_t h3) {
    e.code_scope = scope;
    e.h3_code = h3;
    return e;
  };
  const HttpError reset_text =
      HttpError::other("Remote reset: H3_REQUEST_REJECTED", {"stream 0 closed", "Remote reset: H3_INTERNAL_ERROR"});
  const std::string reset_message =
      "failed to send request\n"
      "  server: https://h.example/rpc\n"
      "  error: Remote reset: H3_REQUEST_REJECTED\n"
      "  caused by: stream 0 closed\n"
      "  caused by: Remote reset: H3_INTERNAL_ERROR";
  const struct {
    const char* name;
    HttpError error;
    bool hint;
  } cases[] = {
      {"stream reset", coded(reset_text, HttpError::CodeScope::Stream, 0x10b), true},
      {"stream reset, wrapped", coded(reset_text, HttpError::CodeScope::Stream, 0x10b).wrapped("outer"), true},
      {"the same texts without a code", reset_text, false},
      {"connection closed with a code", coded(reset_text, HttpError::CodeScope::Connection, 0x102), false},
  };
  for (const auto& c : cases) {
    const SdkError e = build_request_failure_diagnostic("https://h.example/rpc", c.error);
    EXPECT_EQ(e.kind(), SdkErrorKind::SendRequest) << c.name;
    EXPECT_EQ(e.causes().front(), c.error.text) << c.name;
    EXPECT_EQ(e.message().ends_with(hint), c.hint) << c.name;
  }
  EXPECT_EQ(build_request_failure_diagnostic("https://h.example/rpc", cases[0].error).message(), reset_message + hint);
  EXPECT_EQ(build_request_failure_diagnostic("https://h.example/rpc", cases[2].error).message(), reset_message);
}

// The UDP hint only where QUIC's path can be at fault: an https server that
// did not answer, not a TLS failure (packets got through) nor plain HTTP.
TEST(ConnectionDiagnosticTest, QuicHintOnlyWhereUdpCanBeTheCause) {
  const std::string hint = "\n\n  hint: vessa requires QUIC (UDP 4433). ensure UDP is not blocked.";
  const std::vector<SocketAddr> resolved{addr("192.0.2.7", 4433)};
  // Told apart by the TLS code, whatever the text says.
  const auto tls = [](HttpError e, std::uint8_t alert) {
    e.code_scope = HttpError::CodeScope::Tls;
    e.tls_alert = alert;
    return e;
  };
  const struct {
    const char* url;
    HttpError error;
    bool hinted;
  } cases[] = {
      {"https://10.1.2.3:4433/rpc", HttpError::timeout("QUIC handshake timed out"), true},
      {"https://api.example.com:4433/rpc", HttpError::connect("connection refused"), true},
      {"HTTPS://10.1.2.3:4433/rpc", HttpError::connect("QUIC handshake failed"), true},
      {"https://10.1.2.3:4433/rpc", HttpError::connect("TLS handshake failed, said a text"), true},
      {"https://10.1.2.3:4433/rpc",
       tls(HttpError::connect("TLS handshake failed: the server certificate is not trusted"), 42), false},
      {"https://api.example.com:4433/rpc", tls(HttpError::connect("TLS handshake failed"), 80), false},
      {"https://api.example.com:4433/rpc", tls(HttpError::connect("TLS handshake failed"), 80).wrapped("outer"), false},
      {"http://10.1.2.3:4433/rpc", HttpError::connect("connection refused"), false},
      {"http://api.example.com:4433/rpc", HttpError::timeout("timed out"), false},
  };
  for (const auto& c : cases) {
    const std::string msg = connection_diagnostic(c.url, c.error, resolved).message();
    EXPECT_EQ(msg.ends_with(hint), c.hinted) << msg;
    EXPECT_TRUE(msg.ends_with(c.hinted ? hint : ":4433")) << msg;
  }
}

// Credentials written into the URL never reach a text meant for people.
TEST(DiagnosticsTest, UserInfoIsShownAsStars) {
  const std::string url = "https://user:s3cret@10.1.2.3:4433/rpc";
  const std::string shown = "https://***@10.1.2.3:4433/rpc";
  const std::string texts[] = {
      build_timeout_diagnostic(url, 30s).message(),
      connection_diagnostic(url, HttpError::connect("refused"), std::error_code{}).message(),
      build_request_failure_diagnostic(url, vessa_http::HttpError::other("invalid request URL \"" + url + "\"",
                                                                         {"at " + url}))
          .message(),
  };
  for (const auto& text : texts) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find("  server: " + shown), std::string::npos) << text;
  }
  const SdkError failed = build_request_failure_diagnostic(url, vessa_http::HttpError::other("at " + url, {url}));
  for (const auto& cause : failed.causes()) EXPECT_EQ(cause.find("s3cret"), std::string::npos) << cause;
  EXPECT_EQ(extract_host_port("https://user:s3cret@/x").host, "https://***@/x");
}

TEST(IsConnectionErrorTest, ConnectAndTimeoutOnly) {
  EXPECT_TRUE(is_connection_error(vessa_http::HttpError::connect("refused")));
  EXPECT_TRUE(is_connection_error(vessa_http::HttpError::timeout("idle")));
  EXPECT_FALSE(is_connection_error(vessa_http::HttpError::other("reset")));
}

struct ActivityEvent {
  vessa_log::Level level;
  std::string activity;
  std::optional<std::string> error;
  friend bool operator==(const ActivityEvent&, const ActivityEvent&) = default;
};

std::vector<ActivityEvent> activities(const vessa_log::ScopedCapture& capture) {
  std::vector<ActivityEvent> out;
  for (const auto& e : capture.events()) {
    EXPECT_EQ(e.target, "vessa_sdk::client");
    EXPECT_EQ(e.message, "");
    out.push_back({e.level, e.field("activity").value_or("<none>"), e.field("error")});
  }
  return out;
}

TEST(TransportLogTest, SuccessAndLookupEvents) {
  using vessa_log::Level;
  vessa_log::ScopedCapture capture;
  log_transport_success("QUIC", addr("::1", 4433));
  log_transport_success("QUIC", std::nullopt);
  log_preflight_lookup("h.example", std::vector<SocketAddr>{addr("192.0.2.1", 443), addr("192.0.2.2", 443)});
  log_preflight_lookup("h.example", std::vector<SocketAddr>{});
  log_preflight_lookup("h.example", std::make_error_code(std::errc::host_unreachable));
  const auto events = activities(capture);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], (ActivityEvent{Level::Info, "Connected over QUIC to [::1]:4433", std::nullopt}));
  EXPECT_EQ(events[1], (ActivityEvent{Level::Info, "Connected over QUIC", std::nullopt}));
  EXPECT_EQ(events[2], (ActivityEvent{Level::Info, "Resolved h.example to 192.0.2.1:443, 192.0.2.2:443", std::nullopt}));
  EXPECT_EQ(events[3], (ActivityEvent{Level::Warn, "Resolved h.example to 0 addresses", std::nullopt}));
  EXPECT_EQ(events[4].level, Level::Warn);
  EXPECT_EQ(events[4].activity, "DNS lookup failed for h.example");
  ASSERT_TRUE(events[4].error.has_value());
  EXPECT_NE(events[4].error->find(std::make_error_code(std::errc::host_unreachable).message()), std::string::npos);
}

TEST(PreflightTest, OncePerClientAndIpLiteral) {
  auto client = VessaClient::create("https://127.0.0.1:4433", "t");
  ASSERT_TRUE(client.has_value());
  vessa_log::ScopedCapture capture;
  sdk_test::run(maybe_log_transport_preflight(**client, "https://127.0.0.1:4433/rpc"));
  sdk_test::run(maybe_log_transport_preflight(**client, "https://127.0.0.1:4433/rpc"));
  EXPECT_EQ(activities(capture),
            (std::vector<ActivityEvent>{{vessa_log::Level::Info, "Server is IP literal 127.0.0.1:4433", std::nullopt}}));
  EXPECT_TRUE((*client)->preflight_logged());
}

TEST(PreflightTest, ResolvesNamesBeforeTheFirstRequest) {
  auto client = VessaClient::create("http://localhost:8080", "t");
  ASSERT_TRUE(client.has_value());
  vessa_log::ScopedCapture capture;
  sdk_test::run(maybe_log_transport_preflight(**client, "http://localhost:8080/rpc"));
  const auto events = activities(capture);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].activity, "Resolving localhost");
  EXPECT_TRUE(events[1].activity.starts_with("Resolved localhost to ")) << events[1].activity << " " << events[1].error.value_or("");
  EXPECT_NE(events[1].activity.find(":8080"), std::string::npos);
}

TEST(PreflightTest, NoLookupWhileLoggingIsOff) {
  ASSERT_FALSE(vessa_log::enabled(vessa_log::Level::Warn));
  const int before = name_lookups.load();
  auto quiet = VessaClient::create("http://localhost:8080", "t");
  ASSERT_TRUE(quiet.has_value());
  sdk_test::run(maybe_log_transport_preflight(**quiet, "http://localhost:8080/rpc"));
  EXPECT_EQ(name_lookups.load(), before);
  // Used up all the same: the preflight stays once per client.
  EXPECT_TRUE((*quiet)->preflight_logged());

  // The counter sees the lookup the preflight makes when logging is on.
  vessa_log::ScopedCapture capture;
  auto logged = VessaClient::create("http://localhost:8080", "t");
  ASSERT_TRUE(logged.has_value());
  sdk_test::run(maybe_log_transport_preflight(**logged, "http://localhost:8080/rpc"));
  EXPECT_GT(name_lookups.load(), before);
}

}  // namespace
}  // namespace vessa_sdk
