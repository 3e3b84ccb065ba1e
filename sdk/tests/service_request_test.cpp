// The client against the local stand-in service: the request on the wire,
// and how statuses, bodies and error frames come back.
#include <gtest/gtest.h>

#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include "vessa_sdk/utf8_lossy.hpp"
#include "support/service_fixture.hpp"

namespace vessa_sdk {
namespace {

using namespace std::chrono_literals;
using sdk_test::run;
using sdk_test::ServiceTest;
using sdk_test::Recorded;

// ---- the request on the wire ----

TEST_F(ServiceTest, ExactRequestOverBothTransports) {
  const std::string id = svc_->add_vm();
  // The expected body is method length 6, kind 1 and body length 18 (two leading body bytes plus
  // the 16 UUID bytes), followed by "get_vm" and the body.
  const auto uuid = *vessa_base::parse_uuid(id);
  std::vector<std::uint8_t> frame{0x06, 0x01, 0x12, 0x00, 0x00, 0x00, 'g', 'e', 't', '_', 'v', 'm', 0x81, 0x50};
  frame.insert(frame.end(), uuid.bytes.begin(), uuid.bytes.end());

  // Each transport gets its own client, and records are cleared before each one, so exactly two
  // requests are counted per protocol.
  for (const auto& [protocol, c] : {std::pair{"h3", h3()}, std::pair{"http/1.1", h1()}}) {
    svc_->control("POST", "received/clear");
    for (int i = 0; i < 2; ++i) {
      auto got = run(c->get_vm(uuid));
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->id, uuid);
      std::this_thread::sleep_for(2ms);  // keys of different milliseconds
    }
    const auto received = svc_->received();
    ASSERT_EQ(received.size(), 2u) << protocol;
    for (const Recorded& r : received) {
      EXPECT_EQ(r.protocol, protocol);
      EXPECT_EQ(r.http_method, "POST");
      EXPECT_EQ(r.path, "/rpc");
      EXPECT_EQ(r.rpc_method, "get_vm");
      // The frame is byte-identical for both calls and both transports; only the ids in the
      // headers differ.
      EXPECT_EQ(r.body, frame) << protocol;
      // Our headers, in this order, whatever the transport adds around them.
      std::vector<std::string> ours;
      for (const auto& [name, value] : r.headers) {
        if (name == "authorization" || name == "content-type" || name == "accept" || name == "x-request-id" ||
            name == "idempotency-key" || name.starts_with("x-vessa-")) {
          ours.push_back(name);
        }
      }
      EXPECT_EQ(ours, (std::vector<std::string>{"authorization", "content-type", "accept", "x-request-id",
                                                 "idempotency-key"}))
          << protocol;
      EXPECT_EQ(*r.header("authorization"), "Bearer test-token");
      EXPECT_EQ(*r.header("content-type"), "application/x-vessa-rpc");
      EXPECT_EQ(*r.header("accept"), "application/json, text/event-stream");
      const auto request_id = vessa_base::parse_uuid(*r.header("x-request-id"));
      ASSERT_TRUE(request_id.has_value());
      EXPECT_EQ(vessa_base::to_string(*request_id), *r.header("x-request-id"));  // hyphenated lower case
      const auto key = vessa_base::parse_uuid(*r.header("idempotency-key"));
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(key->version(), 7u);
      EXPECT_EQ(vessa_base::to_string(*key), *r.header("idempotency-key"));
    }
    // Request ids are distinct. The keys are version 7 lower-case hex, so their string order
    // follows their millisecond timestamps, which the 2 ms sleep keeps apart.
    EXPECT_NE(*received[0].header("x-request-id"), *received[1].header("x-request-id"));
    EXPECT_LT(*received[0].header("idempotency-key"), *received[1].header("idempotency-key"));
  }
}

TEST_F(ServiceTest, AdminAndDebugSwitchesAddTheirHeadersBeforeTheKey) {
  auto c = h3();
  // The method length 0x0c is the 12 letters of "list_regions", and the body is one byte.
  const std::vector<std::uint8_t> frame{0x0c, 0x01, 0x01, 0, 0, 0, 'l', 'i', 's', 't', '_', 'r', 'e', 'g', 'i', 'o',
                                        'n', 's', 0x80};
  // The two trailing true arguments switch on the admin and debug headers checked below.
  auto outcome = run(send_rpc_attempt(*c->http(), svc_->https_url() + "/rpc", "test-token", frame,
                                      rpc_idempotency_key(), CallTimeout{}, true, true));
  // The outcome holds a Response, which means this single attempt reached the service and got 200.
  ASSERT_TRUE(std::holds_alternative<vessa_http::Response>(outcome));
  EXPECT_EQ(std::get<vessa_http::Response>(outcome).status(), 200);
  const auto received = svc_->received();
  ASSERT_EQ(received.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : received[0].headers) {
    if (name.starts_with("x-vessa-") || name == "idempotency-key" || name == "x-request-id") names.push_back(name);
  }
  // The admin and debug headers sit between the request id and the idempotency key, which comes
  // last.
  EXPECT_EQ(names, (std::vector<std::string>{"x-request-id", "x-vessa-admin", "x-vessa-debug", "idempotency-key"}));
  EXPECT_EQ(*received[0].header("x-vessa-admin"), "true");
  EXPECT_EQ(*received[0].header("x-vessa-debug"), "true");
}

// A traced view sends the host's headers after the request id and records
// each RPC; the client it came from stays as it was, preflight flag shared.
TEST_F(ServiceTest, TracedViewSendsTheCarrierAndRecordsEachRpc) {
  auto c = h3();
  const std::string parent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  auto trace = std::make_shared<CallTrace>(CallTrace::Headers{{"traceparent", parent}, {"x-request-id", "not-ours"}});
  auto view = c->traced(trace);
  // The flag is shared between client and view: a call through the view sets it on the client it
  // came from.
  EXPECT_FALSE(c->preflight_logged());
  ASSERT_TRUE(run(view->list_regions()).has_value());
  EXPECT_TRUE(c->preflight_logged());
  // A one-time 503 makes the view's get_vm fail, so its record must have ok false.
  svc_->script(R"({"method": "get_vm", "times": 1, "status": 503, "body_text": "busy"})");
  EXPECT_FALSE(run(view->get_vm(*vessa_base::parse_uuid(svc_->add_vm()))).has_value());
  ASSERT_TRUE(run(c->list_regions()).has_value());

  const auto received = svc_->received();
  ASSERT_EQ(received.size(), 3u);
  const auto& records = trace->records();
  ASSERT_EQ(records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_NE(received[i].header("traceparent"), nullptr);
    EXPECT_EQ(*received[i].header("traceparent"), parent);
    // Records line up one-to-one with the first two requests, matching method and request id.
    EXPECT_EQ(records[i].method, received[i].rpc_method);
    EXPECT_EQ(records[i].request_id, *received[i].header("x-request-id"));
    EXPECT_LE(records[i].start_unix_ns, records[i].end_unix_ns);
  }
  EXPECT_TRUE(records[0].ok);
  EXPECT_FALSE(records[1].ok);
  EXPECT_LE(records[0].end_unix_ns, records[1].start_unix_ns);
  // The call through the original client carries no traceparent, and it adds no third record.
  EXPECT_EQ(received[2].header("traceparent"), nullptr);
}

TEST_F(ServiceTest, TrailingSlashGivesTwoSlashesAndUppercaseSchemeIsHttp3) {
  // The server is kept exactly as given, trailing slash included, so appending "/rpc" yields
  // "//rpc".
  const std::string server = svc_->https_url() + "/";
  auto c = client(server);
  EXPECT_EQ(c->server(), server);
  EXPECT_TRUE(c->http()->uses_http3());
  EXPECT_FALSE(h1()->http()->uses_http3());
  std::string upper = svc_->https_url();
  // Only the first five characters, the "https" scheme, are upper-cased. The client still picks
  // HTTP/3.
  std::transform(upper.begin(), upper.begin() + 5, upper.begin(), ::toupper);
  auto shouting = client(upper);
  EXPECT_TRUE(shouting->http()->uses_http3());

  (void)run(c->list_regions());  // whatever the service makes of "//rpc"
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
  // Statuses other than 401 and 402 map to RpcStatus, with the reason phrase or "<unknown status
  // code>" and the body text; invalid UTF-8 in the body becomes replacement characters. Any 402
  // becomes insufficient credits. A NotFound resource name is matched case-sensitively, so "VM"
  // falls through to Rpc. An error frame in a 2xx answer is still an error, and an empty 200 or
  // 204 body fails to deserialize.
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
  for (const auto& [label, c] : {std::pair{"h3", h3()}, std::pair{"http/1.1", h1()}}) {
    for (const auto& t : cases) {
      // Scripts are cleared before each case, so a case whose script was not consumed cannot
      // change the next one.
      svc_->control("POST", "scripts/clear");
      std::string script = t.script;
      // The method and a single use are spliced in right after the opening brace. For example,
      // {"status": 302} becomes {"method": "list_regions", "times": 1, "status": 302}.
      script.insert(1, R"("method": "list_regions", "times": 1, )");
      svc_->script(script);
      auto result = run(c->list_regions());
      if (!t.kind) {
        EXPECT_TRUE(result.has_value()) << label << " " << t.script << ": " << result.error().message();
        continue;
      }
      ASSERT_FALSE(result.has_value()) << label << " " << t.script;
      EXPECT_EQ(result.error().kind(), *t.kind) << label << " " << t.script << ": " << result.error().message();
      if (!t.message.empty()) {
        EXPECT_EQ(result.error().message(), t.message) << label << " " << t.script;
      }
    }
  }
}

TEST_F(ServiceTest, UnauthorizedWithAnotherDocumentShowsTheBodyText) {
  svc_->script(R"({"method": "list_regions", "status": 401, "error": {"variant": "Forbidden", "fields": ["no"]}})");
  // A 401 carrying a document other than Unauthorized still maps to Unauthorized.
  const SdkError e = fails(h3());
  EXPECT_EQ(e.kind(), SdkErrorKind::Unauthorized);
  // The raw error frame, decoded leniently as text.
  const std::vector<std::uint8_t> frame{0x0c, 0x04, 0x06, 0, 0, 0, 'l', 'i', 's', 't', '_', 'r', 'e', 'g', 'i', 'o',
                                        'n', 's', 0x82, 0x08, 0x81, 0x62, 'n', 'o'};
  // The frame has method length 12, kind 4 and body length 6, which covers the six bytes after
  // "list_regions".
  EXPECT_EQ(e.message(), "unauthorized: " + utf8_lossy(frame));
}

// An HTTP/1.1 peer that answers every request with fixed bytes and then
// closes the connection, for response bodies that break off.
class CannedHttpServer {
 public:
  // Port 0 lets the system choose a free port, and url() reads it back. The accept loop is armed
  // before the thread starts running io_.
  explicit CannedHttpServer(std::string response)
      : response_(std::move(response)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CannedHttpServer() {
    // io_ must be stopped first, or run() would never return and join would block.
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  // Each accepted connection is served and then the accept is armed again; an accept error ends
  // the loop.
  void accept() {
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      serve(std::move(socket));
      accept();
    });
  }
  void serve(asio::ip::tcp::socket socket) {
    // Blocking is fine here: one client, one request per connection.
    std::string request;
    std::error_code ec;
    // Errors go into ec and are ignored. Only the head is read, and then the same bytes are
    // written whatever the request was.
    asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    asio::write(socket, asio::buffer(response_), ec);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

  std::string response_;
  // io_ is declared before acceptor_ because members are built in declaration order, and acceptor_
  // is constructed from io_.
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
    // The header promises 50 bytes, but only the 11 bytes of "only a part" follow before the
    // connection closes, so the body breaks off.
    CannedHttpServer server(std::string(c.head) + "\r\nContent-Length: 50\r\n\r\nonly a part");
    auto client = VessaClient::create(server.url(), "t");
    ASSERT_TRUE(client.has_value());
    auto result = run((*client)->list_regions());
    ASSERT_FALSE(result.has_value()) << c.head;
    EXPECT_EQ(result.error().kind(), c.kind) << c.head << ": " << result.error().message();
    // A broken 2xx body gives a parse failure. Outside 2xx the status is reported with an empty
    // body text.
    EXPECT_EQ(result.error().message(), c.message) << c.head;
  }
}

}  // namespace
}  // namespace vessa_sdk
