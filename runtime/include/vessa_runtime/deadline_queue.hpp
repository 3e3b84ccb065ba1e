#pragma once

#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vessa_runtime {

// Deadlines that are far more often withdrawn than reached (time limits,
// progress reports), kept for one io_context behind a single timer. The
// timer is set again only when a new deadline comes before the one it is
// set for; withdrawing a deadline leaves it alone (it fires early and moves
// on). So a call that adds and withdraws its limits costs no system call.
class DeadlineQueue : public asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  using key_type = DeadlineQueue;
  static inline asio::execution_context::id id;

  explicit DeadlineQueue(asio::execution_context& ctx);
  ~DeadlineQueue() override;

  static DeadlineQueue& of(asio::io_context& io) { return asio::use_service<DeadlineQueue>(io); }

  // A deadline in the queue; withdrawn when destroyed or reset. The action
  // runs once, on a thread running the io_context, outside any strand.
  class Entry {
   public:
    Entry() = default;
    Entry(Entry&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)), key_(other.key_) {}
    Entry& operator=(Entry&& other) noexcept {
      if (this != &other) {
        reset();
        queue_ = std::exchange(other.queue_, nullptr);
        key_ = other.key_;
      }
      return *this;
    }
    ~Entry() { reset(); }
    void reset();
    explicit operator bool() const { return queue_ != nullptr; }

   private:
    friend class DeadlineQueue;
    Entry(DeadlineQueue* queue, std::pair<Clock::time_point, std::uint64_t> key) : queue_(queue), key_(key) {}
    DeadlineQueue* queue_ = nullptr;
    std::pair<Clock::time_point, std::uint64_t> key_{};
  };

  [[nodiscard]] Entry add(Clock::time_point at, std::function<void()> action);

 private:
  void shutdown() override;
  void withdraw(const std::pair<Clock::time_point, std::uint64_t>& key);
  // Lock held.
  void arm(Clock::time_point at);
  void on_timer();

  std::mutex mutex_;
  asio::steady_timer timer_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> entries_;
  std::uint64_t next_id_ = 0;
  std::optional<Clock::time_point> armed_for_;
  bool shut_down_ = false;
};

}  // namespace vessa_runtime
