#include "log_queue.hpp"

#include "untimed_wait.hpp"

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
  std::deque<Record> queue;
  bool thread_running = false;
  bool stopping = false;
};
State* g_state = new State;
std::atomic<bool> g_finished{false};  // interpreter exit began: deliver nothing more
std::atomic<std::size_t> g_queued{0};
std::atomic<void (*)()> g_deliver{nullptr};



void delivery_loop() {
  for (;;) {
    {
      std::unique_lock lock(g_state->mutex);
      wait_for_true(g_state->wake, lock, [] { return g_state->stopping || !g_state->queue.empty(); });
      if (g_state->stopping) break;
    }
    // Taken with no lock of ours held; a thread holding the interpreter lock
    // never waits for this one except in finish(), which releases it first.
    PyGILState_STATE gil = PyGILState_Ensure();
    if (!g_finished.load()) {
      if (auto deliver = g_deliver.load()) deliver();
    }
    PyGILState_Release(gil);
  }
  std::lock_guard lock(g_state->mutex);
  g_state->thread_running = false;
  g_state->stopped.notify_all();
}

void enqueue(Record record) {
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

    Record record{level, logger_name(event.target), std::string(event.message), {}, {}};
    std::vector<const vessa_log::SpanData*> spans;
    for (const vessa_log::SpanData* s = event.span; s; s = s->parent.get()) spans.push_back(s);
    if (!spans.empty()) record.span = spans.front()->name;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
      for (const auto& field : (*it)->fields) {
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
// parent queued; the state lock is held across fork so it is consistent.
void before_fork() { g_state->mutex.lock(); }
void after_fork_parent() { g_state->mutex.unlock(); }
void after_fork_child() {
  g_state->mutex.unlock();
  g_state->queue.clear();
  g_queued.store(0);
  g_state->thread_running = false;
  g_state->stopping = false;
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
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    return new std::shared_ptr<vessa_log::Sink>(std::make_shared<QueueSink>());
  }();
  return *sink;
}

void set_deliverer(void (*deliver)()) { g_deliver.store(deliver); }

std::deque<Record> take_queued() {
  std::deque<Record> batch;
  std::lock_guard lock(g_state->mutex);
  batch.swap(g_state->queue);
  g_queued.fetch_sub(batch.size());
  return batch;
}

bool has_queued() noexcept { return g_queued.load(std::memory_order_relaxed) != 0; }

void finish() {
  g_finished.store(true);
  std::unique_lock lock(g_state->mutex);
  g_state->stopping = true;
  g_state->queue.clear();
  g_queued.store(0);
  g_state->wake.notify_all();
  wait_for_true(g_state->stopped, lock, [] { return !g_state->thread_running; });
}

bool finished() noexcept { return g_finished.load(); }

}  // namespace vessa_sdk_py::log_sink
