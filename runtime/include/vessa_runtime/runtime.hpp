#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vessa_runtime/acting_for.hpp"
#include "vessa_runtime/caller_executor.hpp"

namespace vessa_runtime {

// Reported by Runtime::block_on when it cannot run the operation at all.
struct InternalError {
  std::string message;
};

// A pool of worker threads and one io_context: network I/O, timers and name
// lookups of every HttpClient bound to it happen there. At most one thread
// runs the io_context at a time (the driver). A caller waiting in block_on
// drives it itself, so that its request and its answer need no hand-off
// between threads; the other waiting callers sleep until their own operation
// completes or the driver role passes to them. The workers drive only while
// no caller waits (keep-alive, idle timers, work started without a waiting
// caller); one of them (the standby) does, the others only wait for the
// stop. No thread wakes on a clock to look for work: a waiting caller wakes
// only when its operation ends, the role passes to it or its slice ends, and
// the standby only when the last caller leaves (and once more after the
// quiet spell). The last owner releasing the runtime stops and joins the
// workers.
class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  // workers == 0: one per processor core. The error is the system's
  // description of why a thread could not be started.
  static std::expected<std::shared_ptr<Runtime>, std::string> start(unsigned workers = 0);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io_context() { return io_; }
  unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }
  bool in_worker_thread() const;

  // The runtime whose worker this thread is, or whose block_on this thread
  // is inside; null elsewhere.
  static std::shared_ptr<Runtime> current();

  // Runs `op` to completion while the calling thread blocks, driving the
  // runtime's I/O itself while no other thread does. From a worker thread,
  // or from a handler this thread runs as the driver, it would deadlock, so
  // it is refused. An exception escaping `op` is reported as an
  // InternalError too.
  template <class T>
  std::expected<T, InternalError> block_on(asio::awaitable<T> op);

  // As above, and every `every` while `op` runs, `interrupt()` is asked
  // whether to give up: once it returns true, `op` is cancelled (its pending
  // awaits complete with operation_aborted, so nothing is retried) and the
  // wait ends as soon as `op` has unwound. The result is then whatever `op`
  // ended with. `interrupt` runs on the calling thread, between steps of
  // `op`, while this thread does not drive the runtime.
  template <class T, class Interrupt>
  std::expected<T, InternalError> block_on(asio::awaitable<T> op, std::chrono::milliseconds every,
                                           Interrupt&& interrupt);

  // Work handed to the io_context from outside block_on (by a thread that
  // will not wait for it) calls this afterwards, so that a worker drives it
  // now rather than once the last caller's grace period has passed.
  void ensure_driven();

  // Its owner starts no more work (a closed Client): the work still queued
  // runs, and once no caller waits and nothing is left to run the workers
  // end (they are joined when the runtime goes). A block_on after this still
  // completes, driven by its own caller. Any thread but a worker; again
  // does nothing.
  void retire();

  // Whether this runtime was started in the current process. A forked child
  // inherits the object but not its worker threads, nor the state of locks
  // they held: such a runtime must neither be used nor torn down there.
  bool started_in_this_process() const;

 private:
  Runtime();
  std::optional<std::string> spawn(unsigned workers);
  void stop_and_join();

  // One caller inside block_on. Counted from before its operation starts,
  // so that a driving worker stands back; listed while it waits, so that a
  // driver leaving can hand the role on.
  class Waiter {
   public:
    explicit Waiter(Runtime& rt);
    // Uncounts a caller whose wait never ran (its operation could not start).
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    // Runs on the driver when the operation has ended.
    void finish();

   private:
    friend class Runtime;
    // Whether handlers must still run for it. Lock held, or as the driver.
    bool needs_driver() const { return !done_.load(std::memory_order_acquire) || cancel_pending_; }

    Runtime& rt_;
    std::condition_variable cv_;
    std::atomic<bool> done_{false};
    // A cancellation posted to the driver and not yet run: its handler
    // refers to this waiter's signal, so the wait lasts until it ran.
    // Written under the lock (see drive() for the one unlocked reader).
    bool cancel_pending_ = false;
    // Still in waiting_; only the waiting thread reads or clears it.
    bool counted_ = true;
    Waiter* next_ = nullptr;
  };

  // Waits for `w` to finish, driving the io_context whenever no one else
  // does. `interrupt` and `cancel` as in block_on.
  void wait(Waiter& w, std::chrono::milliseconds every, const std::function<bool()>& interrupt,
            asio::cancellation_signal& cancel);
  // Runs handlers until `w` finishes or `until` passes. Called as the driver.
  void drive(Waiter& w, std::chrono::steady_clock::time_point until);
  template <class Run>
  static void run_one_handler(Run run);
  // Gives the driver role up and wakes a waiting caller to take it. Lock held.
  void release_driver(Waiter* self);
  // Lock held.
  void link(Waiter& w);
  void unlink(Waiter& w);
  // Takes `w` out of waiting_; the last caller out wakes a parked standby. Lock held.
  void stop_counting(Waiter& w);
  // Why block_on cannot wait on this thread, if it cannot.
  std::optional<InternalError> refusal() const;
  void worker_main(unsigned me);
  // The standby worker's life: drives while no caller waits, after a quiet spell.
  void stand_by(std::unique_lock<std::mutex>& lock);

  struct CurrentScope {
    explicit CurrentScope(Runtime* rt);
    ~CurrentScope();
    Runtime* previous;
  };

  template <class T>
  static asio::awaitable<void> store_into(asio::awaitable<T> op, std::optional<T>& out) {
    out.emplace(co_await std::move(op));
  }
  static asio::awaitable<void> store_into(asio::awaitable<void> op, std::optional<bool>& out) {
    co_await std::move(op);
    out.emplace(true);
  }
  static std::string describe(const std::exception_ptr& e);

  std::uint64_t process_generation_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;

  // Guards the driver role, the list of waiting callers and the standby's
  // state. A plain mutex, not a fork-safe one: a forked child never uses a
  // runtime it inherited (started_in_this_process), so a lock left held
  // there is never taken.
  std::mutex mutex_;
  // Only the standby worker waits here.
  std::condition_variable standby_cv_;
  // The other workers wait here for the stop, and for nothing else: they
  // never drive, so nothing else wakes them.
  std::condition_variable stop_cv_;
  bool driving_ = false;
  bool stopping_ = false;
  bool retiring_ = false;
  // The worker that takes the driver role when no caller waits.
  std::optional<unsigned> standby_;
  // The standby sleeps without a deadline until the last caller leaves.
  bool standby_parked_ = false;
  Waiter* waiters_ = nullptr;
  // Raised without the lock by a caller before it posts its operation,
  // lowered under the lock when it leaves; read by the driving worker
  // between handlers.
  std::atomic<unsigned> waiting_{0};
  // When the last caller stopped waiting; the standby takes over only after
  // a short quiet spell, so back-to-back calls do not wake it.
  std::chrono::steady_clock::time_point last_wait_ended_{};
};

template <class T>
std::expected<T, InternalError> Runtime::block_on(asio::awaitable<T> op) {
  return block_on(std::move(op), std::chrono::milliseconds::max(), [] { return false; });
}

template <class T, class Interrupt>
std::expected<T, InternalError> Runtime::block_on(asio::awaitable<T> op, std::chrono::milliseconds every,
                                                  Interrupt&& interrupt) {
  if (auto refused = refusal()) return std::unexpected(std::move(*refused));
  CurrentScope scope(this);
  using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Slot> out;
  std::exception_ptr failure;
  asio::cancellation_signal cancel;
  // Registered before the operation is posted: a worker driving then hands
  // the role over instead of running the whole call.
  Waiter waiter(*this);
  // Its steps run for this thread, whichever thread drives them.
  asio::co_spawn(detail::CallerExecutor(io_.get_executor(), acting_for()), store_into(std::move(op), out),
                 asio::bind_cancellation_slot(cancel.slot(), [&failure, &waiter](std::exception_ptr e) {
                   failure = e;
                   waiter.finish();
                 }));
  wait(waiter, every, std::function<bool()>(std::ref(interrupt)), cancel);
  if (failure) return std::unexpected(InternalError{describe(failure)});
  if (!out) return std::unexpected(InternalError{"operation did not complete"});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*out);
  }
}

}  // namespace vessa_runtime
