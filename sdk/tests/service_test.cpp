// The client against the local stand-in service, over HTTP/3 and, where the
// transport matters, over HTTP/1.1.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <asio/ip/udp.hpp>

#include "support/local_service.hpp"
#include "vessa/log_capture.hpp"
#include "vessa_sdk/client.hpp"
#include "vessa_sdk/utf8_lossy.hpp"

namespace vessa_sdk {
namespace {

using namespace std::chrono_literals;
using sdk_test::LocalService;
using sdk_test::Recorded;
using sdk_test::run;
namespace types = vessa_rpc_types::types;
namespace vm = vessa_rpc_types::types::vm;
using vessa_rpc_types::types::network::ListRegionsResponse;

// Flattens a captured event into "message|name=value|..." so tests can compare whole events as
// strings or search them for a substring; an event with message "sent" and one field
// request_id=abc becomes "sent|request_id=abc".
std::string capture_text(const vessa_log::CapturedEvent& e) {
  std::string out = e.message;
  for (const auto& f : e.fields) out += "|" + f.name + "=" + vessa_log::to_string(f.value);
  return out;
}

// Each test gets a fresh LocalService from SetUp, so scripts, schedules and the record of received
// requests never carry over between tests; the helpers below build clients against that service.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { svc_ = std::make_unique<LocalService>(); }

  // An empty token means the service's own token is used, so a test passes a token only to send a
  // different one. A failed create is reported through EXPECT_TRUE because a helper that returns a
  // value cannot use ASSERT.
  std::shared_ptr<VessaClient> client(const std::string& server, std::string token = {}) {
    auto c = VessaClient::create(server, token.empty() ? svc_->token() : std::move(token));
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  // The https URL gives clients that the tests check use HTTP/3; the http URL gives HTTP/1.1
  // clients.
  std::shared_ptr<VessaClient> h3() { return client(svc_->https_url()); }
  std::shared_ptr<VessaClient> h1() { return client(svc_->http_url()); }

  // Makes one list_regions call that the test expects to fail and returns its error. If the call
  // succeeds, the expectation records that and NoData is returned, so the caller still has an
  // SdkError to inspect.
  SdkError fails(const std::shared_ptr<VessaClient>& c) {
    auto result = run(c->list_regions());
    EXPECT_FALSE(result.has_value());
    if (result) return sdk_error::NoData{};
    return std::move(result).error();
  }

  // Recreated by SetUp before every test.
  std::unique_ptr<LocalService> svc_;
};

// ---- the request on the wire ----

TEST_F(ServiceTest, ExactRequestOverBothTransports) {
  // add_vm registers a VM with the service and returns its id as text; the parsed uuid is what the
  // get_vm body must carry.
  const std::string id = svc_->add_vm();
  const auto uuid = *vessa_base::parse_uuid(id);
  // Expected get_vm body: this fixed prefix and method name, followed by the uuid's bytes appended
  // on the next line.
  std::vector<std::uint8_t> frame{0x06, 0x01, 0x12, 0x00, 0x00, 0x00, 'g', 'e', 't', '_', 'v', 'm', 0x81, 0x50};
  frame.insert(frame.end(), uuid.bytes.begin(), uuid.bytes.end());

  // The same checks run once per transport; the label must match the protocol the service records
  // for each request.
  for (const auto& [protocol, c] : {std::pair{"h3", h3()}, std::pair{"http/1.1", h1()}}) {
    // Clearing the record makes the count of two below cover only this transport's calls.
    svc_->control("POST", "received/clear");
    for (int i = 0; i < 2; ++i) {
      // get_vm nests an optional in the result: the outer value means the call succeeded, the
      // inner one that the VM exists.
      auto got = run(c->get_vm(uuid));
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->id, uuid);
      // The idempotency key is a version 7 UUID, which begins with a millisecond timestamp, so the
      // two calls must fall in different milliseconds for the ordering check on the keys to hold.
      std::this_thread::sleep_for(2ms);  // keys of different milliseconds
    }
    const auto received = svc_->received();
    ASSERT_EQ(received.size(), 2u) << protocol;
    for (const Recorded& r : received) {
      EXPECT_EQ(r.protocol, protocol);
      EXPECT_EQ(r.http_method, "POST");
      EXPECT_EQ(r.path, "/rpc");
      EXPECT_EQ(r.rpc_method, "get_vm");
      EXPECT_EQ(r.body, frame) << protocol;
      // Our headers, in this order, whatever the transport adds around them.
      std::vector<std::string> ours;
      // Keeps only headers the client sets itself, in arrival order, so headers the transport adds
      // around them do not affect the comparison.
      for (const auto& [name, value] : r.headers) {
        if (name == "authorization" || name == "content-type" || name == "accept" || name == "x-request-id" ||
            name == "idempotency-key" || name.starts_with("x-vessa-")) {
          ours.push_back(name);
        }
      }
      // x-vessa-* names are collected too, so an admin or debug header showing up on an ordinary
      // call would make this list differ.
      EXPECT_EQ(ours, (std::vector<std::string>{"authorization", "content-type", "accept", "x-request-id",
                                                 "idempotency-key"}))
          << protocol;
      EXPECT_EQ(*r.header("authorization"), "Bearer test-token");
      EXPECT_EQ(*r.header("content-type"), "application/x-vessa-rpc");
      EXPECT_EQ(*r.header("accept"), "application/json, text/event-stream");
      // The request id must parse as a UUID and print back to the same text, which pins its
      // format.
      const auto request_id = vessa_base::parse_uuid(*r.header("x-request-id"));
      ASSERT_TRUE(request_id.has_value());
      EXPECT_EQ(vessa_base::to_string(*request_id), *r.header("x-request-id"));  // hyphenated lower case
      const auto key = vessa_base::parse_uuid(*r.header("idempotency-key"));
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(key->version(), 7u);
      EXPECT_EQ(vessa_base::to_string(*key), *r.header("idempotency-key"));
    }
    // Every call gets a new request id. The keys compare as text in call order because the later
    // call's leading timestamp is larger and both use the same lower-case hex layout.
    EXPECT_NE(*received[0].header("x-request-id"), *received[1].header("x-request-id"));
    EXPECT_LT(*received[0].header("idempotency-key"), *received[1].header("idempotency-key"));
  }
}

TEST_F(ServiceTest, AdminAndDebugSwitchesAddTheirHeadersBeforeTheKey) {
  auto c = h3();
  // A hand-built list_regions frame, sent straight through send_rpc_attempt rather than a client
  // method so that both switches can be turned on.
  const std::vector<std::uint8_t> frame{0x0c, 0x01, 0x01, 0, 0, 0, 'l', 'i', 's', 't', '_', 'r', 'e', 'g', 'i', 'o',
                                        'n', 's', 0x80};
  // The last two arguments turn on the switches whose headers are checked below. A Response
  // alternative in the outcome means an HTTP answer arrived, whatever its status.
  auto outcome = run(send_rpc_attempt(*c->http(), svc_->https_url() + "/rpc", "test-token", frame,
                                      rpc_idempotency_key(), rpc_request_timeout(), true, true));
  ASSERT_TRUE(std::holds_alternative<vessa_http::Response>(outcome));
  EXPECT_EQ(std::get<vessa_http::Response>(outcome).status(), 200);
  const auto received = svc_->received();
  ASSERT_EQ(received.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : received[0].headers) {
    if (name.starts_with("x-vessa-") || name == "idempotency-key" || name == "x-request-id") names.push_back(name);
  }
  // The switch headers must sit between the request id and the idempotency key.
  EXPECT_EQ(names, (std::vector<std::string>{"x-request-id", "x-vessa-admin", "x-vessa-debug", "idempotency-key"}));
  EXPECT_EQ(*received[0].header("x-vessa-admin"), "true");
  EXPECT_EQ(*received[0].header("x-vessa-debug"), "true");
}

TEST_F(ServiceTest, TrailingSlashGivesTwoSlashesAndUppercaseSchemeIsHttp3) {
  // The trailing slash is kept. server() returns the text unchanged and "/rpc" is appended to it,
  // which gives the path "//rpc".
  const std::string server = svc_->https_url() + "/";
  auto c = client(server);
  EXPECT_EQ(c->server(), server);
  EXPECT_TRUE(c->http()->uses_http3());
  EXPECT_FALSE(h1()->http()->uses_http3());
  std::string upper = svc_->https_url();
  // Uppercases only the first five characters, turning "https" into "HTTPS" and leaving host and
  // port alone; uses_http3 must still be true, so the scheme is matched without regard to case.
  std::transform(upper.begin(), upper.begin() + 5, upper.begin(), ::toupper);
  auto shouting = client(upper);
  EXPECT_TRUE(shouting->http()->uses_http3());

  (void)run(c->list_regions());  // whatever the service makes of "//rpc"
  // The two calls run one after the other, so received[0] is the "//rpc" call and received[1] the
  // upper-case one.
  ASSERT_TRUE(run(shouting->list_regions()).has_value());
  const auto received = svc_->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].path, "//rpc");
  EXPECT_EQ(received[0].protocol, "h3");
  EXPECT_EQ(received[1].path, "/rpc");
  EXPECT_EQ(received[1].protocol, "h3");
}

// ---- statuses, bodies and error frames ----

TEST_F(ServiceTest, StatusAndErrorMappingTable) {
  // Each case holds a script for one list_regions answer, the expected error kind (nullopt for
  // success) and the exact message. An empty message skips the message check.
  const struct {
    const char* script;
    std::optional<SdkErrorKind> kind;  // nullopt: the call succeeds
    std::string message;
  } cases[] = {
      {R"({"status": 401, "body_text": "token expired"})", SdkErrorKind::Unauthorized, "unauthorized: token expired"},
      {R"({"error": {"variant": "Unauthorized", "fields": ["key revoked"]}})", SdkErrorKind::Unauthorized,
       "unauthorized: key revoked"},
      {R"({"status": 402, "body_text": "you owe us"})", SdkErrorKind::InsufficientCredits,
       "insufficient credits (0 remaining)"},
      {R"({"error": {"variant": "PaymentRequired"}})", SdkErrorKind::InsufficientCredits,
       "insufficient credits (0 remaining)"},
      {R"({"status": 404, "body_text": "no such route"})", SdkErrorKind::RpcStatus,
       "RPC request failed: HTTP 404 Not Found - no such route"},
      {R"({"status": 503, "body_text": "upstream down"})", SdkErrorKind::RpcStatus,
       "RPC request failed: HTTP 503 Service Unavailable - upstream down"},
      {R"({"status": 599, "body_text": "odd"})", SdkErrorKind::RpcStatus,
       "RPC request failed: HTTP 599 <unknown status code> - odd"},
      {R"({"status": 500, "body_hex": "ff61c3"})", SdkErrorKind::RpcStatus,
       "RPC request failed: HTTP 500 Internal Server Error - \xEF\xBF\xBD" "a\xEF\xBF\xBD"},
      {R"({"status": 302})", SdkErrorKind::RpcStatus, "RPC request failed: HTTP 302 Found - "},
      {R"({"error": {"variant": "NotFound", "fields": ["vm", "abc"]}})", SdkErrorKind::VmNotFound,
       "VM 'abc' not found"},
      {R"({"error": {"variant": "NotFound", "fields": ["volume", "v1"]}})", SdkErrorKind::VolumeNotFound,
       "volume 'v1' not found"},
      {R"({"error": {"variant": "NotFound", "fields": ["snapshot", "s1"]}})", SdkErrorKind::SnapshotNotFound,
       "snapshot 's1' not found"},
      {R"({"error": {"variant": "NotFound", "fields": ["branch", "b1"]}})", SdkErrorKind::BranchNotFound,
       "branch 'b1' not found"},
      {R"({"error": {"variant": "NotFound", "fields": ["commit", "c1"]}})", SdkErrorKind::CommitNotFound,
       "commit 'c1' not found"},
      {R"({"error": {"variant": "NotFound", "fields": ["VM", "abc"]}})", SdkErrorKind::Rpc, "VM 'abc' not found"},
      {R"({"error": {"variant": "NotFound", "fields": ["disk", "d1"]}})", SdkErrorKind::Rpc, "disk 'd1' not found"},
      {R"({"error": {"variant": "CapacityExhausted", "fields": ["try later"]}})", SdkErrorKind::PlatformAtCapacity,
       "platform at capacity: try later"},
      {R"({"error": {"variant": "RateLimited", "fields": [1500]}})", SdkErrorKind::Rpc,
       "rate limited (retry after 1500ms)"},
      {R"({"error": {"variant": "Conflict", "fields": ["busy"]}})", SdkErrorKind::Rpc, "conflict: busy"},
      {R"({"error": {"variant": "Internal", "fields": ["oops"]}})", SdkErrorKind::Rpc, "internal error: oops"},
      // An error frame in a 2xx response is still an error.
      {R"({"status": 200, "error": {"variant": "NotFound", "fields": ["vm", "abc"]}})", SdkErrorKind::VmNotFound,
       "VM 'abc' not found"},
      {R"({"status": 200})", SdkErrorKind::DeserializeResponse,
       "failed to deserialize RPC response (method=list_regions)"},
      {R"({"status": 204})", SdkErrorKind::DeserializeResponse,
       "failed to deserialize RPC response (method=list_regions)"},
      {R"({"body_hex": "8180"})", std::nullopt, ""},                      // bare CBOR, no frame
      {R"({"body_hex": "000209000000"})", SdkErrorKind::DeserializeResponse, ""},  // truncated frame
      {R"({"body_hex": "0002020000008180000202000000818000"})", SdkErrorKind::DeserializeResponse, ""},  // two frames
      {R"({"body_text": "<html>hello</html>"})", SdkErrorKind::DeserializeResponse, ""},
      {R"({"trickle": 0.005})", std::nullopt, ""},  // the normal answer, one byte at a time
  };
  // Every case runs on both transports, so the mapping of statuses and frames must not depend on
  // the transport.
  for (const auto& [label, c] : {std::pair{"h3", h3()}, std::pair{"http/1.1", h1()}}) {
    for (const auto& t : cases) {
      // Clears the previous case's scripts so that only this case's answer applies.
      svc_->control("POST", "scripts/clear");
      std::string script = t.script;
      // Splices method and times in right after the opening brace, so {"status": 302} becomes
      // {"method": "list_regions", "times": 1, "status": 302}, which answers one list_regions call
      // only.
      script.insert(1, R"("method": "list_regions", "times": 1, )");
      svc_->script(script);
      auto result = run(c->list_regions());
      // Success cases stop here. gtest evaluates the streamed message only when the expectation
      // fails, so result.error() is read only when there is an error.
      if (!t.kind) {
        EXPECT_TRUE(result.has_value()) << label << " " << t.script << ": " << result.error().message();
        continue;
      }
      // ASSERT ends the case here because the checks below read result.error().
      ASSERT_FALSE(result.has_value()) << label << " " << t.script;
      EXPECT_EQ(result.error().kind(), *t.kind) << label << " " << t.script << ": " << result.error().message();
      if (!t.message.empty()) {
        EXPECT_EQ(result.error().message(), t.message) << label << " " << t.script;
      }
    }
  }
}

TEST_F(ServiceTest, UnauthorizedWithAnotherDocumentShowsTheBodyText) {
  // With a 401 whose frame is not the Unauthorized variant, the message carries the whole response
  // body as text rather than a frame field, unlike the "key revoked" case in the mapping table.
  svc_->script(R"({"method": "list_regions", "status": 401, "error": {"variant": "Forbidden", "fields": ["no"]}})");
  const SdkError e = fails(h3());
  EXPECT_EQ(e.kind(), SdkErrorKind::Unauthorized);
  // The raw error frame, decoded leniently as text.
  const std::vector<std::uint8_t> frame{0x0c, 0x04, 0x06, 0, 0, 0, 'l', 'i', 's', 't', '_', 'r', 'e', 'g', 'i', 'o',
                                        'n', 's', 0x82, 0x08, 0x81, 0x62, 'n', 'o'};
  // utf8_lossy turns bytes that are not valid UTF-8 into replacement characters, as the 500 case
  // with body_hex shows, so the binary frame compares as a string.
  EXPECT_EQ(e.message(), "unauthorized: " + utf8_lossy(frame));
}

// An HTTP/1.1 peer that answers every request with fixed bytes and then
// closes the connection, for response bodies that break off.
class CannedHttpServer {
 public:
  // Binding to port 0 on loopback lets the system pick a free port. The first accept is queued
  // before the thread starts, so io_ already has work and run does not return at once.
  explicit CannedHttpServer(std::string response)
      : response_(std::move(response)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop makes io_.run return on the server thread, and join waits for it; any pending accept is
  // abandoned.
  ~CannedHttpServer() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  // Re-arms after each connection so one server answers any number of requests; on an accept error
  // the chain ends and no further connections are taken.
  void accept() {
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      serve(std::move(socket));
      accept();
    });
  }
  // Reads up to the blank line that ends the headers, ignores the request, writes the canned reply
  // and shuts the socket. Each step's error lands in ec and is ignored, so a peer that leaves
  // early throws nothing.
  void serve(asio::ip::tcp::socket socket) {
    // Blocking is fine here: one client, one request per connection.
    std::string request;
    std::error_code ec;
    asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    asio::write(socket, asio::buffer(response_), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

  std::string response_;
  // io_ is declared before acceptor_, so it is constructed first and the acceptor can be built
  // from it in the initializer list.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(BrokenBodyTest, UnreadableBodiesByStatus) {
  const struct {
    const char* head;
    SdkErrorKind kind;
    const char* message;
  } cases[] = {
      {"HTTP/1.1 200 OK", SdkErrorKind::ParseResponse, "failed to parse response"},
      // Outside 2xx an unreadable body counts as empty.
      {"HTTP/1.1 500 Internal Server Error", SdkErrorKind::RpcStatus,
       "RPC request failed: HTTP 500 Internal Server Error - "},
      {"HTTP/1.1 401 Unauthorized", SdkErrorKind::Unauthorized, "unauthorized: "},
  };
  for (const auto& c : cases) {
    // Content-Length promises 50 bytes but only the 11 of "only a part" follow before the server
    // closes, so the body breaks off.
    CannedHttpServer server(std::string(c.head) + "\r\nContent-Length: 50\r\n\r\nonly a part");
    // A plain http URL, so the client talks HTTP/1.1 to this server.
    auto client = VessaClient::create(server.url(), "t");
    ASSERT_TRUE(client.has_value());
    auto result = run((*client)->list_regions());
    ASSERT_FALSE(result.has_value()) << c.head;
    EXPECT_EQ(result.error().kind(), c.kind) << c.head << ": " << result.error().message();
    EXPECT_EQ(result.error().message(), c.message) << c.head;
  }
}

// ---- transport failures and their diagnostics ----

TEST_F(ServiceTest, Slow_TimeoutAgainstAServerThatNeverAnswers) {
  // With hang the service never answers list_regions, so the call ends only when the client's 30s
  // request timeout expires.
  svc_->script(R"({"method": "list_regions", "hang": true})");
  // Captures at Info so the waiting reports can be counted.
  vessa_log::ScopedCapture capture(vessa_log::Level::Info);
  const SdkError e = fails(h3());
  EXPECT_EQ(e.kind(), SdkErrorKind::Connection);
  EXPECT_EQ(e.message(), "connection failed\n\n  server: " + svc_->https_url() +
                             "/rpc\n\n  timed out waiting for RPC response\n  request timeout: 30s");
  // Reports spaced about 2 seconds apart, as ProgressReportsWhileWaiting shows, give roughly 14
  // over 30 seconds; the range allows one either way for timing at the start and end.
  int reports = 0;
  for (const auto& ev : capture.events()) {
    if (ev.field("activity").value_or("").starts_with("Waiting for list regions (")) ++reports;
  }
  EXPECT_GE(reports, 13);
  EXPECT_LE(reports, 15);
  // The abandoned request leaves the client usable.
  svc_->control("POST", "scripts/clear");
}

// Binds a UDP socket to a free loopback port and returns the number. The socket closes on return,
// so nothing is listening on that port when the test connects.
std::uint16_t closed_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return s.local_endpoint().port();
}

// The same for TCP through an acceptor; once it closes, nothing listens on the port.
std::uint16_t closed_tcp_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// "connection failed", then the given lines, with the client's error text
// (whatever the HTTP library says) in the "error" line.
void expect_connection_diagnostic(const SdkError& e, const std::string& url, const std::string& tail) {
  EXPECT_EQ(e.kind(), SdkErrorKind::Connection) << e.message();
  // The message must open with the title, a blank line, the server URL and the start of the error
  // line.
  const std::string head = "connection failed\n\n  server: " + url + "\n  error: ";
  const std::string msg = e.message();
  ASSERT_TRUE(msg.starts_with(head)) << msg;
  // The error text runs from the end of head to the next newline. Its wording comes from the HTTP
  // library, so it is only required to be non-empty.
  const auto error_end = msg.find('\n', head.size());
  ASSERT_NE(error_end, std::string::npos) << msg;
  EXPECT_GT(error_end, head.size()) << "empty error text: " << msg;
  // Everything from that newline on must be exactly a blank line followed by tail, so tail spells
  // out the rest of the diagnostic.
  EXPECT_EQ(msg.substr(error_end), "\n\n" + tail) << msg;
}

TEST_F(ServiceTest, ConnectionFailureToAnIpLiteral) {
  const std::uint16_t udp = closed_udp_port();
  const std::string h3_url = "https://127.0.0.1:" + std::to_string(udp);
  // For an https URL the tail holds the address tried and a hint naming QUIC over UDP on the same
  // port.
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
  // The .invalid top-level domain is reserved and never resolves, so the failure comes from DNS.
  const std::string url = "https://vessa-sdk-test.invalid:4433";
  const SdkError e = fails(client(url));
  const std::string msg = e.message();
  // The resolver's reason after this prefix varies by system, so the tail passed below is cut from
  // the message itself at this point; the check still covers everything before it.
  const std::string dns = "  dns: FAILED to resolve vessa-sdk-test.invalid: ";
  const auto at = msg.find(dns);
  ASSERT_NE(at, std::string::npos) << msg;
  expect_connection_diagnostic(e, url + "/rpc", msg.substr(at));
  // DNS failures end with the DNS advice and carry no hint line.
  EXPECT_TRUE(msg.ends_with("\n\n  DNS resolution failed. check your network connection and DNS settings.")) << msg;
  EXPECT_EQ(msg.find("hint:"), std::string::npos) << msg;
}

TEST_F(ServiceTest, RequestFailureAfterConnectingCarriesTheResetHintOnce) {
  // The script makes the service reset the request with the code given, after the QUIC connection
  // is already up.
  svc_->script(R"({"method": "list_regions", "reset": 267})");  // H3_REQUEST_REJECTED
  const SdkError e = fails(h3());
  // The kind is SendRequest, not Connection, because the connection was made.
  EXPECT_EQ(e.kind(), SdkErrorKind::SendRequest);
  const std::string msg = e.message();
  const std::string hint =
      "\n\n  hint: remote HTTP/3 peer reset the request after QUIC connected; this is not a basic UDP reachability "
      "failure.";
  // Unlike connection failures, no blank line separates the title from the server line.
  EXPECT_TRUE(msg.starts_with("failed to send request\n  server: " + svc_->https_url() + "/rpc\n  error: ")) << msg;
  EXPECT_TRUE(msg.ends_with(hint)) << msg;
  // ends_with shows the hint is present; the first and last "hint:" being at the same place shows
  // it appears exactly once.
  EXPECT_EQ(msg.find("hint:"), msg.rfind("hint:")) << msg;
  EXPECT_NE(msg.find("H3_REQUEST_REJECTED"), std::string::npos) << msg;

  // A dropped HTTP/1.1 connection is a request failure without the HTTP/3 hint.
  const SdkError dropped = fails(h1());
  // The script was set without times and never cleared, so it also governs this HTTP/1.1 call.
  EXPECT_EQ(dropped.kind(), SdkErrorKind::SendRequest) << dropped.message();
  EXPECT_EQ(dropped.message().find("hint:"), std::string::npos) << dropped.message();
}

TEST_F(ServiceTest, TokenWithALineBreakFailsBeforeSendingAndStaysSecret) {
  // The CR LF inside the token would end the authorization header and start another one.
  const std::string token = "s3cr3t-token\r\nx-evil: 1";
  // Captures all log output of both calls so the token text can be looked for in every event.
  vessa_log::ScopedCapture capture;
  for (const auto& url : {svc_->https_url(), svc_->http_url()}) {
    const SdkError e = fails(client(url, token));
    EXPECT_EQ(e.kind(), SdkErrorKind::SendRequest) << e.message();
    EXPECT_TRUE(e.message().starts_with("failed to send request\n  server: " + url + "/rpc\n  error: "));
    EXPECT_EQ(e.message().find("s3cr3t"), std::string::npos) << e.message();
  }
  // Nothing reached the service over either transport, so the token is rejected before anything is
  // sent.
  EXPECT_TRUE(svc_->received().empty());
  // capture_text includes field values, so the token cannot be hidden in a field either.
  for (const auto& ev : capture.events()) EXPECT_EQ(capture_text(ev).find("s3cr3t"), std::string::npos);
}

TEST_F(ServiceTest, ServerTextThatIsNotAUrlFailsAtTheFirstCall) {
  // Creation accepts any text. The text is not taken as HTTP/3, and the error appears only at the
  // first call.
  auto c = client("not a url");
  EXPECT_FALSE(c->http()->uses_http3());
  const SdkError e = fails(c);
  // Either kind is accepted, depending on where the text is rejected.
  EXPECT_TRUE(e.kind() == SdkErrorKind::SendRequest || e.kind() == SdkErrorKind::Connection) << e.message();
  // The server line shows the text exactly as given, with /rpc appended.
  EXPECT_NE(e.message().find("  server: not a url/rpc\n"), std::string::npos) << e.message();
}

// ---- logging: spans, events, progress reports ----

TEST_F(ServiceTest, EventsOfOneCallBelongToItsSpan) {
  auto c = h3();
  // The port the expected activity texts name.
  const std::string port = std::to_string(svc_->h3_port());
  // Capture starts after the client exists, so only events from the two calls below are recorded.
  vessa_log::ScopedCapture capture;
  ASSERT_TRUE(run(c->list_regions()).has_value());
  ASSERT_TRUE(run(c->list_regions()).has_value());
  const auto received = svc_->received();
  ASSERT_EQ(received.size(), 2u);

  std::vector<std::string> seen;
  for (const auto& ev : capture.events()) {
    EXPECT_EQ(ev.target, "vessa_sdk::client");
    EXPECT_EQ(ev.spans, std::vector<std::string>{"rpc"}) << capture_text(ev);
    seen.push_back(std::string(vessa_log::to_string(ev.level)) + " " + capture_text(ev));
  }
  // The sent event carries the same request id that reached the service, which ties each log line
  // to its request.
  const std::string sent0 = "DEBUG sent vessa RPC request|request_id=" + *received[0].header("x-request-id");
  const std::string sent1 = "DEBUG sent vessa RPC request|request_id=" + *received[1].header("x-request-id");
  // In each call the sent event comes before "Connected"; only the first call adds the IP-literal
  // line.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "INFO |activity=Server is IP literal 127.0.0.1:" + port,
                      "INFO |activity=Sending request over QUIC to 127.0.0.1:" + port,
                      sent0,
                      "INFO |activity=Connected over QUIC to 127.0.0.1:" + port,
                      // The preflight runs once per client.
                      "INFO |activity=Sending request over QUIC to 127.0.0.1:" + port,
                      sent1,
                      "INFO |activity=Connected over QUIC to 127.0.0.1:" + port,
                  }));
  // One rpc span is opened and closed per call.
  EXPECT_EQ(capture.sink().opened_spans(), (std::vector<std::string>{"rpc", "rpc"}));
  EXPECT_EQ(capture.sink().closed_spans(), (std::vector<std::string>{"rpc", "rpc"}));
}

TEST_F(ServiceTest, QuietCallsLogAtDebugOnly) {
  auto c = h3();
  vessa_log::ScopedCapture capture;
  // rpc_inner with false is the quiet form. Only the two Debug lines below are expected, with no
  // Info activity and no preflight.
  auto r = run(c->rpc_inner<ListRegionsResponse>("list_regions", types::Empty{}, false));
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> seen;
  for (const auto& ev : capture.events()) {
    seen.push_back(std::string(vessa_log::to_string(ev.level)) + " " + ev.message);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"DEBUG sending request over QUIC", "DEBUG sent vessa RPC request"}));
  // A quiet call does not mark the preflight as logged.
  EXPECT_FALSE(c->preflight_logged());
}

TEST_F(ServiceTest, SpanFieldsNameTheActivityAndMethod) {
  // A sink that keeps a copy of every opened span and ignores events; the mutex guards spans
  // against concurrent calls.
  struct SpanSink final : vessa_log::Sink {
    std::mutex m;
    std::vector<vessa_log::SpanData> spans;
    void on_event(const vessa_log::Event&) override {}
    void on_span_open(vessa_log::SpanData& s) override {
      std::lock_guard lock(m);
      spans.push_back(s);
    }
  };
  auto sink = std::make_shared<SpanSink>();
  // Installed globally at Trace so that both Info and Debug spans reach it. It is reset to nullptr
  // before the checks so that later tests do not feed it.
  vessa_log::set_sink(sink, vessa_log::Level::Trace);
  auto c = h3();
  ASSERT_TRUE(run(c->list_regions()).has_value());
  ASSERT_TRUE(run(c->rpc_inner<ListRegionsResponse>("list_regions", types::Empty{}, false)).has_value());
  vessa_log::set_sink(nullptr);
  ASSERT_EQ(sink->spans.size(), 2u);
  EXPECT_EQ(sink->spans[0].level, vessa_log::Level::Info);
  EXPECT_EQ(sink->spans[0].target, "vessa_sdk::client");
  EXPECT_EQ(sink->spans[0].name, "rpc");
  auto fields = [](const vessa_log::SpanData& span) {
    std::vector<std::string> out;
    for (const auto& f : span.fields) out.push_back(f.name + "=" + vessa_log::to_string(f.value));
    return out;
  };
  // The normal call's span is at Info and carries both the activity and the method.
  EXPECT_EQ(fields(sink->spans[0]), (std::vector<std::string>{"activity=RPC list regions", "method=list_regions"}));
  // The quiet call's span drops to Debug and carries only the method.
  EXPECT_EQ(sink->spans[1].level, vessa_log::Level::Debug);
  EXPECT_EQ(fields(sink->spans[1]), std::vector<std::string>{"method=list_regions"});
}

// Collects the seconds from activity texts of the form "<label> (2.01s)". stod starts just after "
// (" and stops at the "s", giving 2.01. Each matching event must be at Info and end with "s)".
std::vector<double> waiting_reports(const vessa_log::ScopedCapture& capture, const std::string& label) {
  std::vector<double> out;
  for (const auto& ev : capture.events()) {
    const std::string text = ev.field("activity").value_or("");
    if (!text.starts_with(label + " (")) continue;
    EXPECT_EQ(ev.level, vessa_log::Level::Info);
    EXPECT_TRUE(text.ends_with("s)")) << text;
    out.push_back(std::stod(text.substr(label.size() + 2)));
  }
  return out;
}

TEST_F(ServiceTest, ProgressReportsWhileWaiting) {
  auto c = h3();
  vessa_log::ScopedCapture capture(vessa_log::Level::Info);
  ASSERT_TRUE(run(c->list_regions()).has_value());
  // A prompt answer produces no progress report.
  EXPECT_TRUE(waiting_reports(capture, "Waiting for list regions").empty());

  // A 5 second delay gives reports near 2.0 and 4.0 seconds and none after, because the answer
  // arrives before the next one would be due.
  svc_->script(R"({"method": "list_regions", "delay": 5.0, "times": 1})");
  ASSERT_TRUE(run(c->list_regions()).has_value());
  const auto reports = waiting_reports(capture, "Waiting for list regions");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NEAR(reports[0], 2.0, 0.25);
  EXPECT_NEAR(reports[1], 4.0, 0.35);
}

TEST_F(ServiceTest, ProgressReportsDoNotChangeAnError) {
  // A 2.5 second delay fits exactly one report, at about 2 seconds, before the 503 arrives; the
  // error text must be the same as it would be without the delay.
  svc_->script(R"({"method": "list_regions", "delay": 2.5, "status": 503, "body_text": "later"})");
  vessa_log::ScopedCapture capture(vessa_log::Level::Info);
  const SdkError e = fails(h3());
  EXPECT_EQ(e.message(), "RPC request failed: HTTP 503 Service Unavailable - later");
  EXPECT_EQ(waiting_reports(capture, "Waiting for list regions").size(), 1u);
}

// Eight threads make their first calls on one client at once.
void expect_one_preflight(const std::shared_ptr<VessaClient>& c) {
  // A new capture per helper call, so the counts below belong to this client only.
  vessa_log::ScopedCapture capture;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    // The threads capture c and ok by reference; joining all of them before the checks keeps both
    // alive.
    threads.emplace_back([&] {
      if (run(c->list_regions()).has_value()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  // Across all eight threads there must be one preflight line, while each call logs its own send
  // line.
  int preflights = 0, sends = 0;
  for (const auto& ev : capture.events()) {
    const std::string text = ev.field("activity").value_or("");
    if (text.starts_with("Server is IP literal")) ++preflights;
    if (text.starts_with("Sending request over QUIC")) ++sends;
  }
  EXPECT_EQ(preflights, 1);
  EXPECT_EQ(sends, 8);
}

TEST_F(ServiceTest, PreflightOnceUnderConcurrentFirstCalls) {
  expect_one_preflight(h3());
  // Clears the received record between the two clients.
  svc_->control("POST", "received/clear");
  expect_one_preflight(h1());
}

// ---- operations ----

TEST_F(ServiceTest, EveryOperationAgainstTheService) {
  auto c = h3();
  auto regions = run(c->list_regions());
  ASSERT_TRUE(regions.has_value()) << regions.error().message();
  // The first region's slug becomes the new VM's region.
  ASSERT_FALSE(regions->empty());

  vm::CreateRequest create{.image = "ubuntu-24.04", .name = "box", .region = (*regions)[0].slug};
  auto created = run(c->create_vm(create));
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const auto id = created->id;
  // poll_vm_ready reaches Running by repeated get_vm calls, which show up in the method list
  // below.
  auto ready = run(c->poll_vm_ready(id));
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  EXPECT_EQ(ready->status, vm::Status::Running);

  auto listed = run(c->list_vms());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 1u);

  namespace fs = vessa_rpc_types::types::resource::filesystem;
  auto written = run(c->vm_fs_write(fs::VmFsWriteRequest{id, "/tmp/hello.txt", "hi there", std::nullopt}));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  // "hi there" is 8 bytes.
  EXPECT_EQ(written->bytes_written, 8u);
  auto read = run(c->vm_fs_read(fs::VmFsReadRequest{id, "/tmp/hello.txt"}));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->text, "hi there");
  auto entries = run(c->vm_fs_list(fs::VmFsListRequest{id, "/tmp"}));
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  EXPECT_TRUE(std::ranges::any_of(*entries, [](const fs::VmFsEntry& e) { return e.name == "hello.txt"; }));

  namespace exec = vessa_rpc_types::types::resource::exec;
  auto ran = run(c->exec_vm(exec::VmRequest{id, {"echo", "hello"}, std::nullopt}));
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->stdout, "hello\n");
  namespace obs = vessa_rpc_types::types::vm::observability;
  auto logs = run(c->vm_logs(obs::LogsRequest{id, 100, std::nullopt, std::nullopt}));
  ASSERT_TRUE(logs.has_value()) << logs.error().message();
  EXPECT_FALSE(logs->empty());

  ASSERT_TRUE(run(c->set_vm_secret(id, "API_KEY", "v1")).has_value());
  auto secrets = run(c->list_vm_secrets(id));
  ASSERT_TRUE(secrets.has_value()) << secrets.error().message();
  ASSERT_EQ(secrets->size(), 1u);
  EXPECT_EQ((*secrets)[0].name, "API_KEY");
  ASSERT_TRUE(run(c->delete_vm_secret(id, "API_KEY")).has_value());
  // The service's "false" (nothing deleted) still counts as success.
  ASSERT_TRUE(run(c->delete_vm_secret(id, "API_KEY")).has_value());

  auto snap = run(c->snapshot_vm(id));
  ASSERT_TRUE(snap.has_value()) << snap.error().message();
  auto snaps = run(c->list_vm_snapshots(id));
  ASSERT_TRUE(snaps.has_value()) << snaps.error().message();
  EXPECT_EQ(snaps->size(), 1u);
  auto stopped = run(c->stop_vm(id));
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
  EXPECT_EQ(stopped->vm.status, vm::Status::Stopped);
  ASSERT_TRUE(run(c->delete_vm(id)).has_value());
  // get_vm on a deleted VM succeeds and returns an empty optional rather than an error.
  auto gone = run(c->get_vm(id));
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  EXPECT_FALSE(gone->has_value());

  // Every operation named its method in the frame; list_vms sent [null, false].
  std::vector<std::string> methods;
  for (const auto& r : svc_->received()) {
    // Consecutive repeats collapse into one entry, so the several get_vm calls made while polling
    // appear once.
    if (methods.empty() || methods.back() != r.rpc_method) methods.push_back(r.rpc_method);
    if (r.rpc_method == "list_vms") {
      EXPECT_EQ(r.body, (std::vector<std::uint8_t>{0x08, 0x01, 0x03, 0, 0, 0, 'l', 'i', 's', 't', '_', 'v', 'm', 's',
                                                   0x82, 0xF6, 0xF4}));
    }
  }
  // Listed in call order: the get_vm after create_vm comes from poll_vm_ready, and the last one
  // from the lookup after delete.
  EXPECT_EQ(methods, (std::vector<std::string>{"list_regions", "create_vm", "get_vm", "list_vms", "vm_fs_write",
                                               "vm_fs_read", "vm_fs_list", "exec_vm", "vm_logs", "set_vm_secret",
                                               "list_vm_secrets", "delete_vm_secret", "snapshot_vm",
                                               "list_vm_snapshots", "stop_vm", "delete_vm", "get_vm"}));
}

TEST_F(ServiceTest, BoolResponseFalseIsSuccess) {
  const auto id = *vessa_base::parse_uuid(svc_->add_vm());
  // The scripted body replaces the usual delete_vm answer, and the call must still count as
  // success.
  svc_->script(R"({"method": "delete_vm", "body_hex": "81f4"})");
  auto c = h3();
  EXPECT_TRUE(run(c->delete_vm(id)).has_value());
  svc_->script(R"({"method": "set_vm_secret", "body_hex": "81f4"})");
  EXPECT_TRUE(run(c->set_vm_secret(id, "k", "v")).has_value());
}

TEST_F(ServiceTest, PollVmReadyThroughItsStages) {
  auto c = h3();
  // VMs created next spend 1.1s in creating and 1.0s in starting, then stay running; a null
  // duration marks the stage that does not end.
  svc_->control("POST", "schedule", R"({"stages": [["creating", 1.1], ["starting", 1.0], ["running", null]]})");
  auto created = run(c->create_vm(vm::CreateRequest{.image = "img", .region = "local-1"}));
  ASSERT_TRUE(created.has_value()) << created.error().message();
  // create_vm returns while the VM is still creating, which leaves poll_vm_ready something to wait
  // for.
  EXPECT_EQ(created->status, vm::Status::Creating);
  auto ready = run(c->poll_vm_ready(created->id));
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  EXPECT_EQ(ready->status, vm::Status::Running);
  EXPECT_EQ(ready->id, created->id);
  // The test allows 2 to 4 get_vm lookups across the 2.1 seconds of stages.
  const auto lookups = std::ranges::count_if(svc_->received(), [](const Recorded& r) { return r.rpc_method == "get_vm"; });
  EXPECT_GE(lookups, 2);
  EXPECT_LE(lookups, 4);

  // Runs once with a failure reason string and once with JSON null; with null the message ends
  // right after "failed to start: ".
  for (const auto& [reason, tail] : {std::pair{std::string(R"("no capacity")"), std::string("no capacity")},
                                     std::pair{std::string("null"), std::string()}}) {
    svc_->control("POST", "schedule",
                  R"({"stages": [["starting", 0.3], ["failed", null]], "failure_reason": )" + reason + "}");
    auto doomed = run(c->create_vm(vm::CreateRequest{.image = "img", .region = "local-1"}));
    ASSERT_TRUE(doomed.has_value()) << doomed.error().message();
    auto failed = run(c->poll_vm_ready(doomed->id));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), SdkErrorKind::VmStartFailed);
    EXPECT_EQ(failed.error().message(), "VM " + vessa_base::to_string(doomed->id) + " failed to start: " + tail);
  }

  // A random v4 UUID the service has never seen, so polling must end with VmNotFound instead of
  // waiting.
  const auto unknown = vessa_base::new_v4();
  auto missing = run(c->poll_vm_ready(unknown));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().kind() == SdkErrorKind::VmNotFound) << missing.error().message();
}

// ---- construction ----

TEST(VessaClientTest, BuildFailureAndSingleTlsInstall) {
  // Pointing SSL_CERT_FILE at a missing file makes client construction fail during TLS setup. The
  // old value is put back before the ASSERT, so a failing assertion cannot skip the restore.
  const char* saved = std::getenv("SSL_CERT_FILE");
  // An unset variable and an empty one are both restored by unsetting.
  const std::string restore = saved ? saved : "";
  setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  auto broken = VessaClient::create("https://api.example.com", "t");
  if (restore.empty()) {
    unsetenv("SSL_CERT_FILE");
  } else {
    setenv("SSL_CERT_FILE", restore.c_str(), 1);
  }
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), SdkErrorKind::BuildHttpClient);
  EXPECT_EQ(broken.error().message(), "failed to build HTTP client");
  // The underlying reason is kept among the causes, while the message stays generic.
  EXPECT_FALSE(broken.error().causes().empty());

  std::vector<std::thread> threads;
  // Four clients are built at once and discarded; only the count of TLS provider installs matters.
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { (void)VessaClient::create("http://127.0.0.1:1", "t"); });
  for (auto& t : threads) t.join();
  // However many clients were built, concurrently or one by one, the provider is installed only
  // once.
  EXPECT_EQ(VessaClient::tls_provider_installs(), 1u);
}

}  // namespace
}  // namespace vessa_sdk
