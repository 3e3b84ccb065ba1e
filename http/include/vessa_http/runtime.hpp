#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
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

#include "vessa_http/error.hpp"

namespace vessa_http {

// A pool of worker threads running one io_context: network I/O, timers and
// name lookups of every HttpClient bound to it happen there. The last owner
// releasing it stops and joins the workers.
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

  // Runs `op` to completion while the calling thread blocks. The coroutine's
  // own steps run on the calling thread (on a private io_context); what it
  // awaits from the network runs on the workers. From a worker thread this
  // would deadlock the pool, so it is refused. An exception escaping `op` is
  // reported as an InternalError too.
  template <class T>
  std::expected<T, InternalError> block_on(asio::awaitable<T> op);

  // As above, and every `every` while `op` runs, `interrupt()` is asked
  // whether to give up: once it returns true, `op` is cancelled (its pending
  // awaits complete with operation_aborted, so nothing is retried) and the
  // wait ends as soon as `op` has unwound. The result is then whatever `op`
  // ended with. `interrupt` runs on the calling thread, between steps of `op`.
  template <class T, class Interrupt>
  std::expected<T, InternalError> block_on(asio::awaitable<T> op, std::chrono::milliseconds every,
                                           Interrupt&& interrupt);

  // Whether this runtime was started in the current process. A forked child
  // inherits the object but not its worker threads, nor the state of locks
  // they held: such a runtime must neither be used nor torn down there.
  bool started_in_this_process() const;

 private:
  Runtime();
  std::optional<std::string> spawn(unsigned workers);
  void stop_and_join();

  class LocalContext {
   public:
    static LocalContext acquire();
    ~LocalContext();
    LocalContext(LocalContext&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)), owned_(other.owned_) {}
    LocalContext& operator=(LocalContext&&) = delete;
    asio::io_context& context() { return *ctx_; }

   private:
    LocalContext(asio::io_context* ctx, bool owned) : ctx_(ctx), owned_(owned) {}
    asio::io_context* ctx_;
    bool owned_;
  };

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
};

template <class T>
std::expected<T, InternalError> Runtime::block_on(asio::awaitable<T> op) {
  return block_on(std::move(op), std::chrono::milliseconds::max(), [] { return false; });
}

template <class T, class Interrupt>
std::expected<T, InternalError> Runtime::block_on(asio::awaitable<T> op, std::chrono::milliseconds every,
                                                  Interrupt&& interrupt) {
  if (in_worker_thread()) {
    return std::unexpected(InternalError{
        "block_on called from a worker thread of the same runtime; it would deadlock"});
  }
  CurrentScope scope(this);
  // One private io_context per calling thread, reused: creating one costs
  // several system calls per call. A nested block_on gets its own.
  auto lease = LocalContext::acquire();
  asio::io_context& local = lease.context();
  using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Slot> out;
  std::exception_ptr failure;
  bool finished = false;
  asio::cancellation_signal cancel;
  asio::co_spawn(local, store_into(std::move(op), out),
                 asio::bind_cancellation_slot(cancel.slot(), [&failure, &finished](std::exception_ptr e) {
                   failure = e;
                   finished = true;
                 }));
  if (every == std::chrono::milliseconds::max()) {
    local.run();
  } else {
    // Slices of the same loop: a call that ends within a slice costs nothing more.
    bool cancelled = false;
    while (!finished && !local.stopped()) {
      local.run_for(every);
      if (!finished && !cancelled && interrupt()) {
        cancelled = true;
        cancel.emit(asio::cancellation_type::terminal);
      }
    }
  }
  if (failure) return std::unexpected(InternalError{describe(failure)});
  if (!out) return std::unexpected(InternalError{"operation did not complete"});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*out);
  }
}

}  // namespace vessa_http
