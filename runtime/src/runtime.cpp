#include "vessa_runtime/runtime.hpp"

#include <atomic>
#include <cxxabi.h>
#include <mutex>
#include <system_error>

#include "vessa_runtime/fork_generation.hpp"

namespace vessa_runtime {
namespace {
thread_local Runtime* tls_worker_of = nullptr;
thread_local Runtime* tls_current = nullptr;
}  // namespace

namespace {
// The runtime whose io_context this thread is running now.
thread_local Runtime* tls_driving = nullptr;

// How long the workers leave the I/O alone after the last caller stopped
// waiting: back-to-back calls from one thread then never wake them.
constexpr auto kWorkerGrace = std::chrono::milliseconds(5);
// Untimed waits would need a newer C++ runtime than the wheel may assume.
constexpr auto kLongWait = std::chrono::seconds(1);

struct DrivingScope {
  explicit DrivingScope(Runtime* rt) : previous(tls_driving) { tls_driving = rt; }
  ~DrivingScope() { tls_driving = previous; }
  Runtime* previous;
};
}  // namespace

Runtime::Runtime()
    : process_generation_(fork_generation()), io_(), work_(asio::make_work_guard(io_)) {}

bool Runtime::started_in_this_process() const { return process_generation_ == fork_generation(); }

Runtime::CurrentScope::CurrentScope(Runtime* rt) : previous(tls_current) { tls_current = rt; }
Runtime::CurrentScope::~CurrentScope() { tls_current = previous; }

std::expected<std::shared_ptr<Runtime>, std::string> Runtime::start(unsigned workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  // The last owner may let go on one of the workers (a handler holding the
  // last reference); joining there would join itself, so the teardown then
  // moves to a thread of its own.
  auto deleter = [](Runtime* rt) {
    if (tls_worker_of == rt) {
      std::thread([rt] { delete rt; }).detach();
    } else {
      delete rt;
    }
  };
  std::shared_ptr<Runtime> rt(new Runtime(), deleter);
  if (auto err = rt->spawn(workers)) return std::unexpected(*err);
  return rt;
}

std::optional<std::string> Runtime::spawn(unsigned workers) {
  try {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
      threads_.emplace_back([this, i] {
        tls_worker_of = this;
        tls_current = this;
        worker_main(i);
      });
    }
  } catch (const std::system_error& e) {
    stop_and_join();
    return e.code().message();
  }
  return std::nullopt;
}

Runtime::~Runtime() { stop_and_join(); }

void Runtime::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  idle_cv_.notify_all();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

Runtime::Waiter::Waiter(Runtime& rt) : rt_(rt) { rt_.waiting_.fetch_add(1, std::memory_order_relaxed); }

Runtime::Waiter::~Waiter() {
  if (rt_.waiting_.fetch_sub(1, std::memory_order_relaxed) == 1) {
    rt_.last_wait_ended_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                               std::memory_order_relaxed);
  }
}

void Runtime::link(Waiter& w) {
  w.next_ = waiters_;
  waiters_ = &w;
}

void Runtime::unlink(Waiter& w) {
  for (Waiter** p = &waiters_; *p != nullptr; p = &(*p)->next_) {
    if (*p == &w) {
      *p = w.next_;
      return;
    }
  }
}

void Runtime::Waiter::finish() {
  std::lock_guard lock(rt_.mutex_);
  done_.store(true, std::memory_order_release);
  // Costs nothing when the waiter is the driver itself: no one sleeps on it.
  cv_.notify_one();
}

void Runtime::wait(Waiter& w, std::chrono::milliseconds every, const std::function<bool()>& interrupt,
                   asio::cancellation_signal& cancel) {
  using std::chrono::steady_clock;
  bool sliced = every != std::chrono::milliseconds::max();
  auto slice_end = sliced ? steady_clock::now() + every : steady_clock::time_point::max();
  if (tls_driving == this) {
    // Inside a handler this thread runs as the driver: keep driving.
    while (!w.done_.load(std::memory_order_acquire)) run_one_handler([this] { io_.run_one(); });
    return;
  }
  // The list of waiters is touched only under the lock this wait holds
  // anyway: one acquisition at each end of the wait.
  std::unique_lock lock(mutex_);
  link(w);
  while (!w.done_.load(std::memory_order_acquire) || w.cancel_pending_) {
    if (!driving_) {
      driving_ = true;
      lock.unlock();
      drive(w, slice_end);
      lock.lock();
      release_driver(&w);
    } else if (sliced) {
      w.cv_.wait_until(lock, slice_end);
    } else {
      w.cv_.wait_for(lock, kLongWait);
    }
    if (!sliced || w.done_.load(std::memory_order_acquire) || steady_clock::now() < slice_end) continue;
    lock.unlock();
    const bool stop = interrupt();
    lock.lock();
    slice_end = steady_clock::now() + every;
    if (stop && !w.done_.load(std::memory_order_acquire)) {
      // Asked no more: the wait goes on unsliced, blocking until `op` has
      // unwound (one that ignores the cancellation ends in its own time).
      sliced = false;
      slice_end = steady_clock::time_point::max();
      // The signal belongs to the operation's driver side: emitted there,
      // between handlers, never beside one.
      w.cancel_pending_ = true;
      asio::post(io_, [this, &w, &cancel] {
        if (!w.done_.load(std::memory_order_acquire)) cancel.emit(asio::cancellation_type::terminal);
        std::lock_guard inner(mutex_);
        w.cancel_pending_ = false;
        w.cv_.notify_one();
      });
    }
  }
  unlink(w);
}

void Runtime::drive(Waiter& w, std::chrono::steady_clock::time_point until) {
  DrivingScope scope(this);
  while (!w.done_.load(std::memory_order_acquire) || w.cancel_pending_) {
    if (until == std::chrono::steady_clock::time_point::max()) {
      run_one_handler([this] { io_.run_one(); });
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    run_one_handler([this, left = until - now] { io_.run_one_for(left); });
  }
}

template <class Run>
void Runtime::run_one_handler(Run run) {
  // Handlers report failures as values; one that throws anyway (memory
  // exhausted) loses its own work, and the loop, the driver role and every
  // other caller go on. A thread being ended must still unwind.
  try {
    run();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

void Runtime::release_driver(Waiter* self) {
  driving_ = false;
  for (Waiter* w = waiters_; w != nullptr; w = w->next_) {
    if (w != self && !w->done_.load(std::memory_order_acquire)) {
      w->cv_.notify_one();
      return;
    }
  }
}

void Runtime::ensure_driven() {
  std::lock_guard lock(mutex_);
  if (!driving_ && waiting_.load(std::memory_order_relaxed) == 0) {
    last_wait_ended_.store(0, std::memory_order_relaxed);
    idle_cv_.notify_all();
  }
}

void Runtime::worker_main(unsigned me) {
  using std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // One worker stands by to drive; the others only replace it.
    if (!standby_) standby_ = me;
    if (*standby_ != me) {
      idle_cv_.wait_for(lock, kLongWait);
      continue;
    }
    if (driving_ || waiting_.load(std::memory_order_relaxed) != 0) {
      idle_cv_.wait_for(lock, kWorkerGrace);
      continue;
    }
    const auto quiet = steady_clock::now() - steady_clock::time_point(steady_clock::duration(
                                                 last_wait_ended_.load(std::memory_order_relaxed)));
    if (quiet < kWorkerGrace) {
      idle_cv_.wait_for(lock, kWorkerGrace - quiet);
      continue;
    }
    driving_ = true;
    lock.unlock();
    {
      DrivingScope scope(this);
      // Between handlers a caller that started waiting takes over.
      while (waiting_.load(std::memory_order_relaxed) == 0 && !io_.stopped()) {
        run_one_handler([this] { io_.run_one_for(kLongWait); });
      }
    }
    lock.lock();
    release_driver(nullptr);
  }
  if (standby_ == me) standby_.reset();
}

bool Runtime::in_worker_thread() const { return tls_worker_of == this; }

std::shared_ptr<Runtime> Runtime::current() {
  if (tls_current == nullptr) return nullptr;
  return tls_current->weak_from_this().lock();
}

std::string Runtime::describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("operation failed with an exception: ") + ex.what();
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being ended must unwind to its start
  } catch (...) {
    return "operation failed with an unknown exception";
  }
}

}  // namespace vessa_runtime
