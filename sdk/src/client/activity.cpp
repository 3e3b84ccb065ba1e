#include "vessa_sdk/activity.hpp"

#include <mutex>

#include "client_log.hpp"
#include "vessa_runtime/acting_for.hpp"
#include "vessa_runtime/deadline_queue.hpp"
#include "vessa_sdk/diagnostics.hpp"

namespace vessa_sdk::detail {

struct ActivityReporter::State {
  vessa_runtime::DeadlineQueue* queue;
  std::string label;
  std::chrono::steady_clock::time_point start;
  vessa_log::Span span;
  // The thread waiting for the operation; its reports are that caller's.
  const void* caller = vessa_runtime::acting_for();
  std::mutex mutex;
  bool stopped = false;
  vessa_runtime::DeadlineQueue::Entry next;
};

namespace {

void schedule(const std::shared_ptr<ActivityReporter::State>& state) {
  std::weak_ptr<ActivityReporter::State> weak = state;
  // Each report is scheduled after the previous one, so the times drift a little.
  state->next = state->queue->add(std::chrono::steady_clock::now() + kActivityReportInterval, [weak] {
    auto s = weak.lock();
    if (!s) return;  // the operation finished meanwhile
    vessa_runtime::ActingFor acting(s->caller);
    std::lock_guard lock(s->mutex);
    if (s->stopped) return;
    if (client_log::enabled(client_log::Level::Info)) {
      const std::string text = s->label + " (" + format_elapsed(std::chrono::steady_clock::now() - s->start) + ")";
      client_log::activity(client_log::Level::Info, text, s->span);
    }
    schedule(s);
  });
}

}  // namespace

ActivityReporter::ActivityReporter(asio::io_context& io, std::string label,
                                   std::chrono::steady_clock::time_point start, vessa_log::Span span)
    : state_(std::make_shared<State>()) {
  state_->queue = &vessa_runtime::DeadlineQueue::of(io);
  state_->label = std::move(label);
  state_->start = start;
  state_->span = std::move(span);
  std::lock_guard lock(state_->mutex);
  schedule(state_);
}

ActivityReporter::~ActivityReporter() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->next.reset();
}

}  // namespace vessa_sdk::detail
