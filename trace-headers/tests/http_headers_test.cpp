/*
 * Tests the header helpers against a real HeaderMap by comparing its full entry list, so order and
 * duplicates are checked and not only the presence of a header. The cases cover byte and name
 * validation, lowercasing with replacement, request-id reuse and generation, and both injection
 * paths. The injection tests install a sink and a propagator through global setters and reset both
 * to null at the end.
 */
#include "vessa_tracing/http_headers.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "vessa/log.hpp"
#include "vessa/uuid.hpp"

namespace vessa_tracing {
namespace {

using Entries = std::vector<vessa_http::HeaderMap::Entry>;

// Copies the entries in iteration order, so an equality check also covers their order and any
// duplicates.
Entries entries(const vessa_http::HeaderMap& map) { return Entries(map.begin(), map.end()); }

// Accepts only text that parses, is 36 characters long, prints back to exactly the same text and
// has version 4.
bool is_canonical_v4(const std::string& id) {
  auto parsed = vessa_base::parse_uuid(id);
  return id.size() == 36 && parsed && vessa_base::to_string(*parsed) == id && parsed->version() == 4;
}

TEST(SetHttpHeader, ValidatesNameAndValueBytes) {
  struct Case {
    std::string_view name;
    std::string_view value;
    bool inserted;
  };
  // Non-ASCII value bytes are accepted while control bytes are refused. Names with a space, a
  // colon or non-ASCII bytes, and the empty name, are all refused by the map.
  const Case cases[] = {
      {"x-trace", "a\tb", true},
      {"x-trace", "visible ~!", true},
      {"x-trace", "", true},
      {"x-trace", "caf\xc3\xa9 \x80\xff", true},
      {"x-trace", "a\nb", false},
      {"x-trace", "a\rb", false},
      {"x-trace", std::string_view("a\0b", 3), false},
      {"x-trace", "a\x01", false},
      {"x-trace", "a\x1f", false},
      {"x-trace", "a\x7f", false},
      {"x trace", "v", false},
      {"", "v", false},
      {"x:trace", "v", false},
      {"x-tr\xc3\xa9", "v", false},
      {"!#$%&'*+-.^_`|~09", "v", true},
  };
  for (const Case& c : cases) {
    vessa_http::HeaderMap map;
    set_http_header(map, c.name, c.value);
    if (c.inserted) {
      EXPECT_EQ(entries(map), (Entries{{std::string(c.name), std::string(c.value)}})) << c.name << c.value;
    } else {
      EXPECT_TRUE(map.empty()) << testing::PrintToString(c.name) << testing::PrintToString(c.value);
    }
  }
}

TEST(SetHttpHeader, FoldsNameToLowerCaseAndReplacesEveryValue) {
  vessa_http::HeaderMap map;
  ASSERT_TRUE(map.append("x-trace", "1"));
  ASSERT_TRUE(map.append("other", "o"));
  ASSERT_TRUE(map.append("x-trace", "2"));
  // The single "x-trace" entry that remains sits where the first one was, and "other" keeps its
  // place.
  set_http_header(map, "X-Trace", "3");
  EXPECT_EQ(entries(map), (Entries{{"x-trace", "3"}, {"other", "o"}}));

  set_http_header(map, "X-Trace", "bad\n");
  EXPECT_EQ(entries(map), (Entries{{"x-trace", "3"}, {"other", "o"}}));

  vessa_http::HeaderMap fresh;
  set_http_header(fresh, "X-Request-ID", "r");
  EXPECT_EQ(entries(fresh), (Entries{{"x-request-id", "r"}}));
}

TEST(EnsureHttpRequestId, GeneratesAndStoresOnAnEmptyMap) {
  vessa_http::HeaderMap map;
  const std::string id = ensure_http_request_id(map);
  EXPECT_TRUE(is_canonical_v4(id)) << id;
  EXPECT_EQ(entries(map), (Entries{{"x-request-id", id}}));
  // The second call finds the stored id and returns it without adding an entry.
  EXPECT_EQ(ensure_http_request_id(map), id);

  vessa_http::HeaderMap other;
  // A new map gets a new random id.
  EXPECT_NE(ensure_http_request_id(other), id);
}

TEST(EnsureHttpRequestId, KeepsAnExistingEntry) {
  struct Case {
    std::string value;
    bool reused;
  };
  // Tab and spaces count as visible. An empty value or a non-ASCII value is not reused, and a new
  // id is generated instead.
  const Case cases[] = {
      {"req-42", true},
      {"with\ttab and spaces", true},
      {"", false},
      {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    vessa_http::HeaderMap map;
    ASSERT_TRUE(map.append("X-Request-Id", c.value));
    ASSERT_TRUE(map.append("x-request-id", "second"));
    const std::string id = ensure_http_request_id(map);
    if (c.reused) {
      EXPECT_EQ(id, c.value);
    } else {
      EXPECT_TRUE(is_canonical_v4(id)) << id;
      EXPECT_NE(id, c.value);
    }
    // The map is never changed while an entry exists, even when a new id was returned.
    EXPECT_EQ(entries(map), (Entries{{"X-Request-Id", c.value}, {"x-request-id", "second"}})) << c.value;
  }
}

// Writes one header per injection, including ones the map must refuse.
class TestPropagator final : public vessa_log::TextMapPropagator {
 public:
  void inject(const vessa_log::TraceContext& context, vessa_log::Injector& injector) const override {
    if (!context.is_valid()) return;
    // With the test sink, span_id[7] is 9, so this writes "00-9".
    injector.set("Traceparent", "00-" + std::to_string(context.span_id[7]));
    // Both of these writes must be refused: the first by the name check and the second by the
    // value check.
    injector.set("bad name", "x");
    injector.set("x-bad-value", "a\r\nInjected: yes");
  }
};

class TracingSink final : public vessa_log::Sink {
 public:
  void on_event(const vessa_log::Event&) override {}
  // Stamps each opened span so that its context carries these values; the traceparent then ends in
  // 9.
  void on_span_open(vessa_log::SpanData& span) override {
    span.context.trace_id[0] = 1;
    span.context.span_id[7] = 9;
  }
};

TEST(InjectCurrentContext, NothingWithoutPropagator) {
  vessa_log::set_sink(std::make_shared<TracingSink>());
  auto span = vessa_log::span(vessa_log::Level::Info, "vessa_sdk::client", "rpc");
  auto entered = span.enter();
  vessa_http::HeaderMap map;
  ASSERT_TRUE(map.set("x-request-id", "r"));
  // No propagator is installed in this test, so the map must stay exactly as it was.
  inject_current_context_into_http_headers(map);
  EXPECT_EQ(entries(map), (Entries{{"x-request-id", "r"}}));
  // Resets the global sink so later tests do not see this one.
  vessa_log::set_sink(nullptr);
}

TEST(InjectCurrentContext, InstalledPropagatorWritesTheCurrentSpanThroughTheInjector) {
  vessa_log::set_sink(std::make_shared<TracingSink>());
  vessa_log::set_text_map_propagator(std::make_shared<TestPropagator>());

  vessa_http::HeaderMap outside;
  inject_current_context_into_http_headers(outside);
  EXPECT_TRUE(outside.empty());  // no current span, so no context

  {
    auto span = vessa_log::span(vessa_log::Level::Info, "vessa_sdk::client", "rpc");
    auto entered = span.enter();
    vessa_http::HeaderMap map;
    inject_current_context_into_http_headers(map);
    // Only the valid header remains, with its name lowercased.
    EXPECT_EQ(entries(map), (Entries{{"traceparent", "00-9"}}));
  }

  // Both globals are reset so later tests start without them.
  vessa_log::set_text_map_propagator(nullptr);
  vessa_log::set_sink(nullptr);
}

// A host's propagator can write anything: what is invalid is dropped, and the
// request id already in the map is never the carrier's to change.
TEST(InjectCarrier, KeepsValidHeadersAndTheRequestId) {
  vessa_http::HeaderMap map;
  const std::string id = ensure_http_request_id(map);
  const std::vector<std::pair<std::string, std::string>> carrier = {
      {"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"},
      {"Baggage", "k=v"},
      {"tracestate", "bad\nvalue"},
      {"bad name", "v"},
      {"X-Request-Id", "from-the-carrier"},
  };
  inject_carrier_into_http_headers(map, carrier);
  // The request id stays first. The valid carrier entries follow in carrier order with lowercased
  // names, while the bad value, the bad name and the carrier's request id are dropped.
  EXPECT_EQ(entries(map), (Entries{{"x-request-id", id},
                                   {"traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"},
                                   {"baggage", "k=v"}}));
}

}  // namespace
}  // namespace vessa_tracing
