#include "vessa_http/runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <cxxabi.h>
#include <mutex>
#include <system_error>

namespace vessa_http {
namespace {
thread_local Runtime* tls_worker_of = nullptr;
thread_local Runtime* tls_current = nullptr;
}  // namespace

namespace {
thread_local std::unique_ptr<asio::io_context> tls_local_ctx;
thread_local bool tls_local_in_use = false;

// Counts the forks this process descends from, so that objects can tell
// whether they were made here.
std::atomic<std::uint64_t> g_process_generation{0};
std::once_flag g_fork_hook;

void after_fork_in_child() {
  g_process_generation.fetch_add(1, std::memory_order_relaxed);
  // The forking thread's private context shares its epoll and eventfd
  // descriptions with the parent's; closing or reusing them would disturb
  // the parent, so the child forgets it (a small leak) and makes its own.
  (void)tls_local_ctx.release();
  tls_local_in_use = false;
}
}  // namespace

Runtime::LocalContext Runtime::LocalContext::acquire() {
  if (tls_local_in_use) return LocalContext(new asio::io_context(1), true);
  if (!tls_local_ctx) tls_local_ctx = std::make_unique<asio::io_context>(1);
  tls_local_in_use = true;
  tls_local_ctx->restart();
  return LocalContext(tls_local_ctx.get(), false);
}

Runtime::LocalContext::~LocalContext() {
  if (ctx_ == nullptr) return;
  if (owned_) {
    delete ctx_;
  } else {
    tls_local_in_use = false;
  }
}

Runtime::Runtime()
    : process_generation_(g_process_generation.load(std::memory_order_relaxed)),
      io_(),
      work_(asio::make_work_guard(io_)) {
  std::call_once(g_fork_hook, [] { pthread_atfork(nullptr, nullptr, after_fork_in_child); });
}

bool Runtime::started_in_this_process() const {
  return process_generation_ == g_process_generation.load(std::memory_order_relaxed);
}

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
      threads_.emplace_back([this] {
        tls_worker_of = this;
        tls_current = this;
        io_.run();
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
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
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

}  // namespace vessa_http
