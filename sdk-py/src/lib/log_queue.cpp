#include "log_queue.hpp"

#include "vessa_runtime/untimed_wait.hpp"

#include "vessa_runtime/acting_for.hpp"

#include "python.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace vessa_sdk_py::log_sink {
namespace {

// Beyond this many undelivered records new ones are dropped, so that a
// stalled handler cannot make the queue grow without bound.
constexpr std::size_t kQueueLimit = 10000;
// How long a record waits for its caller to hand it over before the
// delivery thread does: short beside the two seconds between progress
// reports, long beside a quick call.
constexpr auto kLeftToCaller = std::chrono::milliseconds(50);

struct Slot {
  std::string_view target;
  std::string_view logger;
  std::atomic<std::uint8_t> min_level{kOff};
};
std::array<Slot, 3> g_slots = {{
    {"vessa_sdk::client", "vessa_sdk.client"},
    {"vessa_config::env", "vessa_sdk.config"},
    {"", "vessa_sdk"},
}};

Slot& slot_for(std::string_view target) {
  for (std::size_t i = 0; i + 1 < g_slots.size(); ++i) {
    if (g_slots[i].target == target) return g_slots[i];
  }
  return g_slots.back();
}

bool is_secret(std::string_view name) { return name.find("token") != std::string_view::npos; }

// Shared by the emitting threads, the delivery thread and lock holders.
// Allocated once and never freed: threads may still touch it while the
// process exits.
struct State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable stopped;
  // Signalled whenever the delivery thread has handed a batch over.
  std::condition_variable handed_over;
  std::deque<Record> queue;
  // The caller whose records the delivery thread is handing over, if any;
  // written with the lock held.
  std::atomic<const void*> in_flight{nullptr};
  bool thread_running = false;
  bool stopping = false;
};
// Replaced only in a forked child, whose one thread is the forking one.
State* g_state = new State;
std::atomic<bool> g_finished{false};  // interpreter exit began: deliver nothing more
std::atomic<std::size_t> g_queued{0};
std::atomic<Deliverer> g_deliver{nullptr};

// Moves the records of `caller` out of the queue, keeping their order. Lock held.
std::deque<Record> take_of(const void* caller) {
  std::deque<Record> taken, kept;
  for (Record& r : g_state->queue) (r.owner == caller ? taken : kept).push_back(std::move(r));
  g_state->queue.swap(kept);
  g_queued.fetch_sub(taken.size());
  return taken;
}

// The delivery thread hands over records their callers have left waiting a
// while (a long call's progress reports), those of one caller at a time (the
// one that queued the oldest record). A call that ends soon hands its own
// over itself, and no call waits for other callers' handlers.
void delivery_loop() {
  for (;;) {
    {
      std::unique_lock lock(g_state->mutex);
      vessa_runtime::wait_for_true(g_state->wake, lock, [] { return g_state->stopping || !g_state->queue.empty(); });
      if (g_state->stopping) break;
      const auto due = g_state->queue.front().queued_at + kLeftToCaller;
      if (std::chrono::steady_clock::now() < due) {
        g_state->wake.wait_until(lock, due);
        continue;  // taken by its caller meanwhile, or due now
      }
    }
    // Taken with no lock of ours held; a thread holding the interpreter lock
    // never waits for this one except in finish() and take_own(), which
    // release it first.
    PyGILState_STATE gil = PyGILState_Ensure();
    std::deque<Record> batch;
    {
      std::lock_guard lock(g_state->mutex);
      if (!g_state->queue.empty()) {
        g_state->in_flight = g_state->queue.front().owner;
        batch = take_of(g_state->in_flight.load());
      }
    }
    if (!batch.empty() && !g_finished.load()) {
      if (auto deliver = g_deliver.load()) deliver(batch);
    }
    {
      std::lock_guard lock(g_state->mutex);
      g_state->in_flight = nullptr;
      g_state->handed_over.notify_all();
    }
    PyGILState_Release(gil);
  }
  std::lock_guard lock(g_state->mutex);
  g_state->thread_running = false;
  g_state->stopped.notify_all();
}

void enqueue(Record record) {
  record.queued_at = std::chrono::steady_clock::now();
  std::lock_guard lock(g_state->mutex);
  if (g_finished.load() || g_state->queue.size() >= kQueueLimit) return;
  g_state->queue.push_back(std::move(record));
  g_queued.fetch_add(1);
  if (!g_state->thread_running) {
    g_state->thread_running = true;
    g_state->stopping = false;
    std::thread(delivery_loop).detach();
  }
  g_state->wake.notify_one();
}

// Called on any thread, often one that waits without the interpreter lock or
// a runtime worker that never has it: copies and queues, nothing more.
class QueueSink final : public vessa_log::Sink {
 public:
  void on_event(const vessa_log::Event& event) override {
    if (g_finished.load(std::memory_order_relaxed)) return;
    const auto level = static_cast<std::uint8_t>(event.level);
    if (level < slot_for(event.target).min_level.load(std::memory_order_relaxed)) return;

    Record record{level, logger_name(event.target), std::string(event.message), {}, {}, vessa_runtime::acting_for()};
    std::vector<const vessa_log::SpanData*> spans;
    for (const vessa_log::SpanData* s = event.span; s; s = s->parent.get()) spans.push_back(s);
    if (!spans.empty()) record.span = spans.front()->name;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      for (const auto& field : (*it)->fields) {
        if (!is_secret(field.name)) record.fields.push_back(field);
      }
      for (const auto& field : (*it)->event_fields) {
        if (!is_secret(field.name)) record.fields.push_back(field);
      }
    }
    for (const auto& field : event.fields) {
      if (is_secret(field.name)) continue;
      // Progress reports carry their text in "activity" and no message.
      if (record.message.empty() && field.name == "activity") {
        if (const auto* text = std::get_if<std::string_view>(&field.value)) record.message = *text;
      }
      record.fields.push_back(vessa_log::to_owned(field));
    }
    enqueue(std::move(record));
  }
};

// A forked child has no delivery thread and must not deliver what the
// parent queued: it starts from a fresh state (the parent's is left as the
// fork found it, locks and waiters of threads the child does not have).
void after_fork_child() {
  g_state = new State;
  g_queued.store(0);
}

}  // namespace

std::vector<std::string_view> cached_loggers() {
  std::vector<std::string_view> names;
  for (const Slot& slot : g_slots) names.push_back(slot.logger);
  return names;
}

void set_cached_levels(const std::vector<std::uint8_t>& levels) {
  for (std::size_t i = 0; i < g_slots.size() && i < levels.size(); ++i) {
    g_slots[i].min_level.store(levels[i], std::memory_order_relaxed);
  }
}

std::string logger_name(std::string_view target) {
  const Slot& slot = slot_for(target);
  if (&slot != &g_slots.back()) return std::string(slot.logger);
  std::string name = "vessa_sdk";
  std::string_view rest = target;
  if (rest.starts_with("vessa_sdk")) {
    rest.remove_prefix(9);
  } else if (rest.starts_with("vessa_")) {
    rest.remove_prefix(6);
  }
  std::size_t pos = 0;
  while ((pos = rest.find("::")) != std::string_view::npos) {
    if (pos > 0) name.append(".").append(rest.substr(0, pos));
    rest.remove_prefix(pos + 2);
  }
  if (!rest.empty()) name.append(".").append(rest);
  return name;
}

std::shared_ptr<vessa_log::Sink> queue_sink() {
  static auto* sink = [] {
    pthread_atfork(nullptr, nullptr, after_fork_child);
    return new std::shared_ptr<vessa_log::Sink>(std::make_shared<QueueSink>());
  }();
  return *sink;
}

void set_deliverer(Deliverer deliver) { g_deliver.store(deliver); }

std::deque<Record> take_queued() {
  std::deque<Record> batch;
  std::lock_guard lock(g_state->mutex);
  batch.swap(g_state->queue);
  g_queued.fetch_sub(batch.size());
  return batch;
}

std::deque<Record> take_own(const void* caller) {
  // The delivery thread marks its batch in flight before it takes it from
  // the count, so with nothing counted no record of ours is missed.
  if (g_queued.load() == 0 && g_state->in_flight.load() != caller) return {};
  std::unique_lock lock(g_state->mutex);
  // Its earlier records, if the delivery thread holds them, go first.
  vessa_runtime::wait_for_true(g_state->handed_over, lock, [caller] { return g_state->in_flight != caller; });
  return take_of(caller);
}

bool has_queued() noexcept { return g_queued.load(std::memory_order_relaxed) != 0; }

void finish() {
  g_finished.store(true);
  std::unique_lock lock(g_state->mutex);
  g_state->stopping = true;
  g_state->queue.clear();
  g_queued.store(0);
  g_state->wake.notify_all();
  vessa_runtime::wait_for_true(g_state->stopped, lock, [] { return !g_state->thread_running; });
}

bool finished() noexcept { return g_finished.load(); }

}  // namespace vessa_sdk_py::log_sink
