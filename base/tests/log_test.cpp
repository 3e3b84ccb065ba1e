/*
 * Tests the logging facade. Without a sink nothing is enabled or allocated. Events carry typed
 * fields, and a minimum level filters both events and spans. Entered spans nest per thread and
 * restore the outer span, and spans keep the sink they were opened with. The installed propagator
 * replaces the default one, which writes nothing. Global operator new is replaced to count
 * allocations. The tests share the process-wide sink and propagator, so each one installs what it
 * needs.
 */
#include "vessa/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "vessa/log_capture.hpp"
#include "vessa/propagation.hpp"

// Counts heap allocations so that the cost of disabled logging is visible.
namespace {
// Relaxed ordering is enough, since only the total is read.
std::atomic<long> allocations{0};
}
// The replacements pair malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so a zero-size request asks for one byte. A null result then means
  // a real failure, which throws bad_alloc as operator new must.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms release with free, to match the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vessa_log {
namespace {

constexpr std::string_view kTarget = "vessa_sdk::client";

TEST(Log, WithoutSinkNothingIsEnabledAndNothingAllocates) {
  // Clears any sink an earlier test left installed.
  set_sink(nullptr);
  for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    EXPECT_FALSE(enabled(level));
  }
  const long before = allocations.load();
  const std::string value = "Resolving host";
  for (int i = 0; i < 100; ++i) {
    // With no sink, events, spans and entering a span must not touch the heap; the counter check
    // after the loop covers all 100 rounds.
    event(Level::Error, kTarget, "", {{"activity", value}, {"count", i}});
    Span s = span(Level::Error, kTarget, "rpc", {{"method", "get_vm"}});
    Entered e = s.enter();
    EXPECT_FALSE(current_span().is_enabled());
  }
  EXPECT_EQ(allocations.load() - before, 0);
}

TEST(Log, EventsCarryTargetLevelMessageAndTypedFields) {
  ScopedCapture capture;
  event(Level::Info, kTarget, "", {{"activity", "Resolving host"}});
  event(Level::Warn, "vessa_config::env", "invalid value",
        {{"var", std::string("VESSA_WORKTREE")}, {"n", -3}, {"u", 7u}, {"flag", true}, {"x", 0.5}});

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Info);
  EXPECT_EQ(events[0].target, kTarget);
  EXPECT_EQ(events[0].message, "");
  EXPECT_EQ(events[0].field("activity"), "Resolving host");
  EXPECT_EQ(events[0].field("missing"), std::nullopt);

  const auto& fields = events[1].fields;
  ASSERT_EQ(fields.size(), 5u);
  // to_owned turns a borrowed field into its stored form: the int -3 is stored as int64 and 7u as
  // uint64.
  EXPECT_EQ(fields[0], to_owned({"var", "VESSA_WORKTREE"}));
  EXPECT_EQ(fields[1], to_owned({"n", std::int64_t{-3}}));
  EXPECT_EQ(fields[2], to_owned({"u", std::uint64_t{7}}));
  EXPECT_EQ(fields[3], to_owned({"flag", true}));
  // Same name and magnitude but different signedness compare unequal, so the value type is part of
  // field equality.
  EXPECT_NE(fields[1], to_owned({"n", std::uint64_t{3}}));
  // field() renders values as text: the double 0.5 as "0.5" and the bool as "true".
  EXPECT_EQ(events[1].field("x"), "0.5");
  EXPECT_EQ(events[1].field("flag"), "true");
}

TEST(Log, MinimumLevelFilters) {
  ScopedCapture capture(Level::Info);
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(enabled(Level::Info));
  event(Level::Debug, kTarget, "dropped");
  event(Level::Error, kTarget, "kept");
  EXPECT_FALSE(span(Level::Debug, kTarget, "rpc").is_enabled());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "kept");
}

TEST(Log, MinimumLevelChangesKeepTheSink) {
  ScopedCapture capture(Level::Trace);
  // nullopt turns every level off while the sink stays installed.
  set_min_level(std::nullopt);  // the sink wants nothing for now
  for (Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    EXPECT_FALSE(enabled(level));
  }
  event(Level::Error, kTarget, "dropped");
  EXPECT_FALSE(span(Level::Error, kTarget, "rpc").is_enabled());

  set_min_level(Level::Warn);
  EXPECT_FALSE(enabled(Level::Info));
  event(Level::Info, kTarget, "dropped too");
  event(Level::Warn, kTarget, "kept");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "kept");

  // After the sink is removed, setting a level alone enables nothing.
  set_sink(nullptr);
  set_min_level(Level::Trace);  // without a sink nothing is enabled
  EXPECT_FALSE(enabled(Level::Error));
}

TEST(Log, EnteredSpansNestAndRestore) {
  ScopedCapture capture;
  {
    Span outer = span(Level::Info, kTarget, "rpc", {{"method", "get_vm"}});
    ASSERT_TRUE(outer.is_enabled());
    EXPECT_EQ(outer.data()->fields, (std::vector<OwnedField>{to_owned({"method", "get_vm"})}));
    Entered e1 = outer.enter();
    {
      Span inner = span(Level::Debug, kTarget, "attempt");
      // inner's parent is outer because outer was the entered span when inner was created.
      EXPECT_EQ(inner.data()->parent.get(), outer.data());
      Entered e2 = inner.enter();
      EXPECT_EQ(current_span().data(), inner.data());
      event(Level::Info, kTarget, "inside");
    }
    // Destroying e2 at the end of the inner block made outer current again.
    EXPECT_EQ(current_span().data(), outer.data());
    event(Level::Info, kTarget, "after");
  }
  EXPECT_FALSE(current_span().is_enabled());
  event(Level::Info, kTarget, "outside");

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 3u);
  // Span names are listed innermost first.
  EXPECT_EQ(events[0].spans, (std::vector<std::string>{"attempt", "rpc"}));
  EXPECT_EQ(events[1].spans, (std::vector<std::string>{"rpc"}));
  EXPECT_TRUE(events[2].spans.empty());
  // Opens follow creation order; closes follow destruction, innermost first.
  EXPECT_EQ(capture.sink().opened_spans(), (std::vector<std::string>{"rpc", "attempt"}));
  EXPECT_EQ(capture.sink().closed_spans(), (std::vector<std::string>{"attempt", "rpc"}));
}

TEST(Log, CurrentSpanIsPerThread) {
  ScopedCapture capture;
  Span s = span(Level::Info, kTarget, "rpc");
  Entered e = s.enter();
  const SpanData* seen = s.data();
  // A new thread starts with no current span, so seen is overwritten with null.
  std::thread([&] { seen = current_span().data(); }).join();
  EXPECT_EQ(seen, nullptr);
}

TEST(Log, ReplacingTheSinkKeepsOpenSpansWithTheirSink) {
  auto first = std::make_shared<CaptureSink>();
  set_sink(first);
  Span s = span(Level::Info, kTarget, "rpc");
  set_sink(nullptr);
  // Resetting the span closes it on the sink it was opened with, even though the global sink is
  // now null.
  s = Span{};
  EXPECT_EQ(first->closed_spans(), (std::vector<std::string>{"rpc"}));
}

// A sink that traces: it gives every span a context.
class TracingSink final : public Sink {
 public:
  void on_event(const Event&) override {}
  void on_span_open(SpanData& span) override {
    // A nonzero trace id byte makes the context valid; span ids count up from 1.
    span.context.trace_id[15] = 1;
    span.context.span_id[7] = ++next_;
  }

 private:
  std::uint8_t next_ = 0;
};

class CollectingInjector final : public Injector {
 public:
  void set(std::string_view key, std::string_view value) override {
    headers.emplace_back(std::string(key), std::string(value));
  }
  std::vector<std::pair<std::string, std::string>> headers;
};

class SpanIdPropagator final : public TextMapPropagator {
 public:
  void inject(const TraceContext& context, Injector& injector) const override {
    // Writes the header only for a valid context.
    if (context.is_valid()) injector.set("x-span", std::to_string(context.span_id[7]));
  }
};

TEST(Propagation, DefaultWritesNothingAndInstalledOneIsUsed) {
  set_sink(std::make_shared<TracingSink>());
  Span s = span(Level::Info, kTarget, "rpc");
  EXPECT_TRUE(s.context().is_valid());
  EXPECT_FALSE(Span{}.context().is_valid());

  CollectingInjector injector;
  text_map_propagator()->inject(s.context(), injector);
  EXPECT_TRUE(injector.headers.empty());

  set_text_map_propagator(std::make_shared<SpanIdPropagator>());
  text_map_propagator()->inject(s.context(), injector);
  EXPECT_EQ(injector.headers, (decltype(injector.headers){{"x-span", "1"}}));

  // Passing nullptr brings back the default propagator, so text_map_propagator() can still be
  // called and writes nothing.
  set_text_map_propagator(nullptr);
  injector.headers.clear();
  text_map_propagator()->inject(s.context(), injector);
  EXPECT_TRUE(injector.headers.empty());
  set_sink(nullptr);
}

// Threads the process does not join (an interpreter's daemon threads, say)
// keep logging and injecting while exit() runs the static destructors.
TEST(ProcessExit, LoggingAndInjectingThreadsSurviveExit) {
  // The threadsafe style runs the death test in a freshly started process, so the parent's threads
  // are not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Ten runs, since whether a detached thread is mid-call when exit runs depends on timing.
  for (int run = 0; run < 10; ++run) {
    EXPECT_EXIT(
        {
          set_sink(std::make_shared<TracingSink>());
          set_text_map_propagator(std::make_shared<SpanIdPropagator>());
          set_text_map_propagator(nullptr);
          std::atomic<int> turns{0};
          for (int t = 0; t < 2; ++t) {
            // The threads loop forever and are detached, so exit starts while they are still
            // logging and injecting.
            std::thread([&turns] {
              for (;;) {
                Span s = span(Level::Info, kTarget, "rpc");
                event(Level::Info, kTarget, "tick");
                CollectingInjector injector;
                text_map_propagator()->inject(s.context(), injector);
                turns.fetch_add(1, std::memory_order_relaxed);
              }
            }).detach();
          }
          while (turns.load() < 1000) std::this_thread::yield();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vessa_log
