// The client against the local stand-in service: spans, events and
// progress reports.
#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include "support/service_fixture.hpp"

namespace vessa_sdk {
namespace {

using namespace std::chrono_literals;
using sdk_test::run;
using sdk_test::ServiceTest;
using sdk_test::capture_text;
namespace types = vessa_rpc_types::types;
using vessa_rpc_types::types::network::ListRegionsResponse;

// ---- logging: spans, events, progress reports ----

TEST_F(ServiceTest, EventsOfOneCallBelongToItsSpan) {
  auto c = h3();
  const std::string port = std::to_string(svc_->h3_port());
  // The capture collects every event logged while it is in scope, so it must exist before the
  // calls below.
  vessa_log::ScopedCapture capture;
  ASSERT_TRUE(run(c->list_regions()).has_value());
  ASSERT_TRUE(run(c->list_regions()).has_value());
  const auto received = svc_->received();
  ASSERT_EQ(received.size(), 2u);

  // Each event is flattened to its level, then the message, then "|" and its fields, giving
  // strings such as "INFO |activity=...".
  std::vector<std::string> seen;
  for (const auto& ev : capture.events()) {
    EXPECT_EQ(ev.target, "vessa_sdk::client");
    EXPECT_EQ(ev.spans, std::vector<std::string>{"rpc"}) << capture_text(ev);
    seen.push_back(std::string(vessa_log::to_string(ev.level)) + " " + capture_text(ev));
  }
  // The sent event carries the same request id that the service received in the x-request-id
  // header.
  const std::string sent0 = "DEBUG sent vessa RPC request|request_id=" + *received[0].header("x-request-id");
  const std::string sent1 = "DEBUG sent vessa RPC request|request_id=" + *received[1].header("x-request-id");
  // For each call the order is: sending, sent, then connected. The connected line is logged only
  // after the request has gone out.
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
  // Each call opens and closes exactly one span named rpc.
  EXPECT_EQ(capture.sink().opened_spans(), (std::vector<std::string>{"rpc", "rpc"}));
  EXPECT_EQ(capture.sink().closed_spans(), (std::vector<std::string>{"rpc", "rpc"}));
}

TEST_F(ServiceTest, QuietCallsLogAtDebugOnly) {
  auto c = h3();
  vessa_log::ScopedCapture capture;
  // The false argument makes the call quiet. It logs only at DEBUG, with no activity lines.
  auto r = run(c->rpc_inner<ListRegionsResponse>("list_regions", types::Empty{}, false));
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> seen;
  for (const auto& ev : capture.events()) {
    seen.push_back(std::string(vessa_log::to_string(ev.level)) + " " + ev.message);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"DEBUG sending request over QUIC", "DEBUG sent vessa RPC request"}));
  // A quiet call leaves the preflight flag unset, so the client's one preflight line is still owed
  // to its first normal call.
  EXPECT_FALSE(c->preflight_logged());
}

TEST_F(ServiceTest, SpanFieldsNameTheActivityAndMethod) {
  // Records each opened span. The mutex guards the vector against on_span_open calls that happen
  // at the same time.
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
  // The sink is installed at Trace so that the quiet call's Debug span is also seen. It is removed
  // again before inspection, so no further spans arrive.
  vessa_log::set_sink(sink, vessa_log::Level::Trace);
  auto c = h3();
  ASSERT_TRUE(run(c->list_regions()).has_value());
  ASSERT_TRUE(run(c->rpc_inner<ListRegionsResponse>("list_regions", types::Empty{}, false)).has_value());
  vessa_log::set_sink(nullptr);
  ASSERT_EQ(sink->spans.size(), 2u);
  // A normal call opens an Info span that names both the activity and the method. The quiet call's
  // span is Debug and names only the method.
  EXPECT_EQ(sink->spans[0].level, vessa_log::Level::Info);
  EXPECT_EQ(sink->spans[0].target, "vessa_sdk::client");
  EXPECT_EQ(sink->spans[0].name, "rpc");
  auto fields = [](const vessa_log::SpanData& span) {
    std::vector<std::string> out;
    for (const auto& f : span.fields) out.push_back(f.name + "=" + vessa_log::to_string(f.value));
    return out;
  };
  EXPECT_EQ(fields(sink->spans[0]), (std::vector<std::string>{"activity=RPC list regions", "method=list_regions"}));
  EXPECT_EQ(sink->spans[1].level, vessa_log::Level::Debug);
  EXPECT_EQ(fields(sink->spans[1]), std::vector<std::string>{"method=list_regions"});
  // The request id goes to the span's events, one fresh id per call.
  for (const auto& span : sink->spans) {
    ASSERT_EQ(span.event_fields.size(), 1u);
    EXPECT_EQ(span.event_fields[0].name, "request_id");
    // 36 characters is the length of a hyphenated UUID in text form (8-4-4-4-12 plus four
    // hyphens).
    EXPECT_EQ(vessa_log::to_string(span.event_fields[0].value).size(), 36u);
  }
  EXPECT_NE(sink->spans[0].event_fields[0], sink->spans[1].event_fields[0]);
}

// Collects the seconds from activity fields of the form "<label> (<n>s)". For "Waiting for list
// regions (2.0s)", substr skips the label and " (" to leave "2.0s)", and stod stops at the 's' to
// give 2.0.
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
  // A prompt answer produces no waiting reports.
  EXPECT_TRUE(waiting_reports(capture, "Waiting for list regions").empty());

  // The script delays one answer by 5 s. The reports then arrive near 2 s and 4 s, with a little
  // more slack on the later one.
  svc_->script(R"({"method": "list_regions", "delay": 5.0, "times": 1})");
  ASSERT_TRUE(run(c->list_regions()).has_value());
  const auto reports = waiting_reports(capture, "Waiting for list regions");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NEAR(reports[0], 2.0, 0.25);
  EXPECT_NEAR(reports[1], 4.0, 0.35);
}

TEST_F(ServiceTest, ProgressReportsDoNotChangeAnError) {
  // The answer arrives after 2.5 s with a 503 status.
  svc_->script(R"({"method": "list_regions", "delay": 2.5, "status": 503, "body_text": "later"})");
  vessa_log::ScopedCapture capture(vessa_log::Level::Info);
  const SdkError e = fails(h3());
  EXPECT_EQ(e.message(), "RPC request failed: HTTP 503 Service Unavailable - later");
  // One report was logged near 2 s, and the error text is exactly what a prompt 503 would give.
  EXPECT_EQ(waiting_reports(capture, "Waiting for list regions").size(), 1u);
}

// Eight threads make their first calls on one client at once.
void expect_one_preflight(const std::shared_ptr<VessaClient>& c) {
  // Eight threads make their first calls on one client at once. There must still be exactly one
  // preflight line but eight send lines. The counter is atomic because the threads increment it
  // concurrently.
  vessa_log::ScopedCapture capture;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (run(c->list_regions()).has_value()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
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
  // After the service's records are cleared, the check repeats on a fresh client, which owes its
  // own single preflight.
  expect_one_preflight(h3());
  svc_->control("POST", "received/clear");
  expect_one_preflight(h1());
}

}  // namespace
}  // namespace vessa_sdk
