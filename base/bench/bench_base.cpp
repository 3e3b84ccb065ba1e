// Cost of logging with no sink installed, against its floor (one relaxed
// atomic load), and of the identifier operations every request performs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "vessa/log.hpp"
#include "vessa/uuid.hpp"

namespace {

std::atomic<std::uint8_t> floor_flag{5};

void BM_Floor_RelaxedLoad(benchmark::State& state) {
  for (auto _ : state) {
    bool on = floor_flag.load(std::memory_order_relaxed) <= 2;
    benchmark::DoNotOptimize(on);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Floor_RelaxedLoad);

void BM_DisabledEvent(benchmark::State& state) {
  vessa_log::set_sink(nullptr);
  const std::string activity = "Waiting for get VM (2.0s)";
  for (auto _ : state) {
    vessa_log::event(vessa_log::Level::Info, "vessa_sdk::client", "", {{"activity", activity}, {"attempt", 3}});
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledEvent);

// A sink whose consumers want nothing below WARN (Python's logging with its
// default levels): an INFO event must cost what it costs with no sink.
class NullSink final : public vessa_log::Sink {
 public:
  void on_event(const vessa_log::Event&) override {}
};

void BM_EventBelowSinkLevel(benchmark::State& state) {
  vessa_log::set_sink(std::make_shared<NullSink>());
  vessa_log::set_min_level(vessa_log::Level::Warn);
  const std::string activity = "Waiting for get VM (2.0s)";
  for (auto _ : state) {
    vessa_log::event(vessa_log::Level::Info, "vessa_sdk::client", "", {{"activity", activity}, {"attempt", 3}});
    benchmark::ClobberMemory();
  }
  vessa_log::set_sink(nullptr);
}
BENCHMARK(BM_EventBelowSinkLevel);

void BM_DisabledSpanEntered(benchmark::State& state) {
  vessa_log::set_sink(nullptr);
  for (auto _ : state) {
    auto span = vessa_log::span(vessa_log::Level::Info, "vessa_sdk::client", "rpc",
                                {{"activity", "RPC get VM"}, {"method", "get_vm"}});
    auto entered = span.enter();
    benchmark::DoNotOptimize(span);
  }
}
BENCHMARK(BM_DisabledSpanEntered);

void BM_ParseUuidHyphenated(benchmark::State& state) {
  for (auto _ : state) {
    auto id = vessa_base::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_ParseUuidHyphenated);

void BM_NewV7ToString(benchmark::State& state) {
  for (auto _ : state) {
    auto text = vessa_base::to_string(vessa_base::new_v7());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NewV7ToString);

}  // namespace

BENCHMARK_MAIN();
