#include "vessa_http/name_lookup.hpp"

#include <asio/detail/socket_ops.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vessa_http {
namespace {

using Results = asio::ip::udp::resolver::results_type;

// What the awaiting coroutine keeps: touched on the executor only, and
// owned by the coroutine alone, so that no other thread ever destroys the
// timer.
struct Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : answered(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer answered;
  std::optional<LookupResult> result;
};

// What the lookup's thread shares with the coroutine. The thread posts its
// answer only while the coroutine still waits, and posts with `mutex` held:
// the coroutine says it stopped waiting under the same lock before its
// loop can go away, so the post never reaches a loop that is gone.
struct Mailbox {
  std::mutex mutex;
  bool waiting = true;  // guarded by mutex
};

// Stops waiting when the coroutine's state goes, however it goes: the
// answer came, the wait was cancelled, or the loop was torn down with it.
struct Leave {
  std::shared_ptr<Mailbox> mailbox;
  ~Leave() {
    std::lock_guard lock(mailbox->mutex);
    mailbox->waiting = false;
  }
};

LookupResult resolve(const std::string& host, const std::string& service, asio::ip::resolver_base::flags flags) {
  // The same question asio's resolver asks, translated the same way.
  asio::detail::addrinfo_type hints{};
  hints.ai_flags = static_cast<int>(flags);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  asio::detail::addrinfo_type* found = nullptr;
  asio::error_code ec;
  asio::detail::socket_ops::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                                        service.empty() ? nullptr : service.c_str(), hints, &found, ec);
  if (ec) return std::unexpected(ec);
  Results results = Results::create(found, host, service);
  asio::detail::socket_ops::freeaddrinfo(found);
  return results;
}

}  // namespace

asio::awaitable<LookupResult> lookup(asio::any_io_executor executor, std::string host, std::string service,
                                     asio::ip::resolver_base::flags flags) {
  auto waiter = std::make_shared<Waiter>(executor);
  auto mailbox = std::make_shared<Mailbox>();
  const Leave leave{mailbox};
  // A thread of its own rather than the loop's resolver thread, which would
  // live as long as the loop: this one ends with its answer, so a closed
  // client keeps no thread for a name it once looked up.
  try {
    std::thread([executor, mailbox, seen = std::weak_ptr<Waiter>(waiter), host, service, flags] {
      LookupResult answer = resolve(host, service, flags);
      std::lock_guard lock(mailbox->mutex);
      if (!mailbox->waiting) return;
      asio::post(executor, [seen, answer = std::move(answer)]() mutable {
        if (auto w = seen.lock()) {
          w->result.emplace(std::move(answer));
          w->answered.cancel();
        }
      });
    }).detach();
  } catch (const std::system_error& e) {  // no thread to be had
    co_return std::unexpected(e.code());
  }
  std::error_code waited;
  co_await waiter->answered.async_wait(asio::redirect_error(asio::use_awaitable, waited));
  if (!waiter->result) co_return std::unexpected(std::error_code(asio::error::operation_aborted));
  co_return std::move(*waiter->result);
}

}  // namespace vessa_http
