/*
 * Keeps actions in a map ordered by deadline and then by insertion id, with one asio timer armed
 * for the earliest deadline known. add() re-arms only when the new deadline comes sooner, and
 * Entry::reset() withdraws by key. When the timer fires, on_timer() takes every due action under
 * the lock, re-arms for the next deadline and then runs the actions. shutdown() drops all entries
 * and makes later adds return an empty Entry.
 */
#include "vessa_runtime/deadline_queue.hpp"

#include <vector>

namespace vessa_runtime {

DeadlineQueue::DeadlineQueue(asio::execution_context& ctx)
    : asio::execution_context::service(ctx), timer_(static_cast<asio::io_context&>(ctx)) {}

DeadlineQueue::~DeadlineQueue() = default;

void DeadlineQueue::shutdown() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  entries_.clear();
}

void DeadlineQueue::Entry::reset() {
  if (queue_ == nullptr) return;
  queue_->withdraw(key_);
  queue_ = nullptr;
}

DeadlineQueue::Entry DeadlineQueue::add(Clock::time_point at, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return {};
  // The id breaks ties, so equal deadlines run in the order they were added and every key is
  // unique.
  std::pair key{at, next_id_++};
  entries_.emplace(key, std::move(action));
  if (!armed_for_ || at < *armed_for_) arm(at);
  return Entry(this, key);
}

void DeadlineQueue::withdraw(const std::pair<Clock::time_point, std::uint64_t>& key) {
  std::function<void()> dropped;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // Destroyed outside the lock: an action may own what withdraws others.
  dropped = std::move(it->second);
  entries_.erase(it);
}

void DeadlineQueue::arm(Clock::time_point at) {
  armed_for_ = at;
  timer_.expires_at(at);
  timer_.async_wait([this, at](const asio::error_code& ec) {
    if (ec) return;  // replaced by an earlier deadline, or shut down
    {
      std::lock_guard lock(mutex_);
      // A wait whose deadline was replaced may already have completed without an error; this drops
      // it, since the newer arm() owns the timer.
      if (armed_for_ != at) return;
      armed_for_.reset();
    }
    on_timer();
  });
}

void DeadlineQueue::on_timer() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (!entries_.empty() && entries_.begin()->first.first <= now) {
      due.push_back(std::move(entries_.begin()->second));
      entries_.erase(entries_.begin());
    }
    if (!entries_.empty() && !shut_down_) arm(entries_.begin()->first.first);
  }
  // Runs the actions outside the lock, so an action may add or withdraw entries without
  // deadlocking.
  for (auto& action : due) action();
}

}  // namespace vessa_runtime
