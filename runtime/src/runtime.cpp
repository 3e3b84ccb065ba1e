#include "vessa_runtime/runtime.hpp"

#include <atomic>
#include <cxxabi.h>
#include <mutex>
#include <system_error>

#include "vessa_runtime/fork_generation.hpp"
#include "vessa_runtime/untimed_wait.hpp"

namespace vessa_runtime {
namespace {
thread_local Runtime* tls_worker_of = nullptr;
thread_local Runtime* tls_current = nullptr;
}  // namespace

namespace {
// The runtime whose io_context this thread is running now.
thread_local Runtime* tls_driving = nullptr;

// How long the standby leaves the I/O alone after the last caller stopped
// waiting: back-to-back calls from one thread then never hand it the role.
constexpr auto kWorkerGrace = std::chrono::milliseconds(5);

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
  standby_cv_.notify_all();
  stop_cv_.notify_all();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

Runtime::Waiter::Waiter(Runtime& rt) : rt_(rt) { rt_.waiting_.fetch_add(1, std::memory_order_relaxed); }

Runtime::Waiter::~Waiter() {
  if (!counted_) return;
  std::lock_guard lock(rt_.mutex_);
  rt_.stop_counting(*this);
}

void Runtime::stop_counting(Waiter& w) {
  w.counted_ = false;
  if (waiting_.fetch_sub(1, std::memory_order_relaxed) != 1) return;
  last_wait_ended_ = std::chrono::steady_clock::now();
  // Only a parked standby needs telling: one inside its quiet spell looks
  // again when the spell ends.
  if (std::exchange(standby_parked_, false)) standby_cv_.notify_one();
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

void Runtime::retire() {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(retiring_, true)) return;
    // Without the guard the io_context runs out once its last handler and
    // timer are done, and the standby's run_one() then returns.
    work_.reset();
    standby_parked_ = false;
  }
  standby_cv_.notify_all();
  stop_cv_.notify_all();
}

void Runtime::Waiter::finish() {
  // Notifies while holding the lock: once the waiting thread has seen done_
  // and dropped the lock it may return and destroy cv_, so a notification
  // sent after unlocking could reach a condition variable that is gone.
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
  // The list of waiters is touched only under the lock this wait holds
  // anyway: one acquisition at each end of the wait.
  std::unique_lock lock(mutex_);
  link(w);
  while (w.needs_driver()) {
    if (!driving_) {
      driving_ = true;
      lock.unlock();
      drive(w, slice_end);
      lock.lock();
      // A sliced driver gives the role up at the end of every slice (the
      // binding's main thread every 50 ms), so that another waiting caller
      // drives while this one runs `interrupt`.
      release_driver(&w);
    } else if (sliced) {
      w.cv_.wait_until(lock, slice_end);
    } else {
      // Woken by finish(), by the cancellation's handler or by a driver
      // handing the role on (release_driver); by nothing else.
      wait_for_true(w.cv_, lock, [&w, this] { return !driving_ || !w.needs_driver(); });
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
  stop_counting(w);
}

void Runtime::drive(Waiter& w, std::chrono::steady_clock::time_point until) {
  DrivingScope scope(this);
  // A retired io_context that ran out of work stays stopped until
  // restarted; this thread is its only driver, as restart() requires. Once
  // per turn, not per handler (stopped() takes the scheduler's lock): while
  // this caller's operation is pending the loop cannot run out of work.
  if (io_.stopped()) io_.restart();
  // Reads cancel_pending_ without the lock. Only this thread sets it (in
  // wait(), before posting the handler that clears it), and that handler
  // runs on the driver, which is this thread until drive() returns: no
  // other thread writes it meanwhile.
  while (w.needs_driver()) {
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
  // A waiter whose operation ended but whose cancellation is still posted
  // needs a driver too: nothing else would run that handler.
  for (Waiter* w = waiters_; w != nullptr; w = w->next_) {
    if (w != self && w->needs_driver()) {
      w->cv_.notify_one();
      return;
    }
  }
}

void Runtime::ensure_driven() {
  std::lock_guard lock(mutex_);
  if (!driving_ && waiting_.load(std::memory_order_relaxed) == 0) {
    last_wait_ended_ = {};
    standby_cv_.notify_one();
  }
}

void Runtime::worker_main(unsigned me) {
  std::unique_lock lock(mutex_);
  if (!standby_) standby_ = me;
  if (*standby_ == me) {
    stand_by(lock);
  } else {
    wait_for_true(stop_cv_, lock, [this] { return stopping_ || retiring_; });
  }
}

void Runtime::stand_by(std::unique_lock<std::mutex>& lock) {
  using std::chrono::steady_clock;
  while (!stopping_) {
    const auto spell_ends = last_wait_ended_ + kWorkerGrace;
    if (steady_clock::now() < spell_ends) {
      // Calls come and go: look again when the spell would end. Back-to-back
      // calls cost one wake-up per spell, none per call.
      standby_cv_.wait_until(lock, spell_ends);
      continue;
    }
    if (waiting_.load(std::memory_order_relaxed) != 0) {
      // A caller waits, and drives or will: callers drive only while
      // counted, so this sleeps until the last one leaves (stop_counting).
      standby_parked_ = true;
      wait_for_true(standby_cv_, lock, [this] { return !standby_parked_ || stopping_; });
      continue;
    }
    // Retired, no caller left and nothing left to run: this worker's work is done.
    if (retiring_ && io_.stopped()) return;
    driving_ = true;
    lock.unlock();
    {
      DrivingScope scope(this);
      // A caller is counted before it posts its operation, so the handler
      // that starts it ends run_one() here and the loop sees the count.
      while (waiting_.load(std::memory_order_relaxed) == 0 && !io_.stopped()) {
        run_one_handler([this] { io_.run_one(); });
      }
    }
    lock.lock();
    release_driver(nullptr);
  }
}

std::optional<InternalError> Runtime::refusal() const {
  if (in_worker_thread()) {
    return InternalError{"block_on called from a worker thread of the same runtime; it would deadlock"};
  }
  // A handler this thread runs as the driver: the wait would need the role
  // this thread holds until the handler returns.
  if (tls_driving == this) {
    return InternalError{"block_on called from a handler this thread runs for the same runtime; it would deadlock"};
  }
  return std::nullopt;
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
