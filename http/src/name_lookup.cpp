#include "vessa_http/name_lookup.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace vessa_http {

asio::awaitable<LookupResult> lookup(asio::any_io_executor executor, std::string host, std::string service,
                                     asio::ip::resolver_base::flags flags) {
  // The coroutine waits on a timer that never expires by itself, which a
  // cancellation ends and the answer cuts short. The pending lookup owns
  // this state until the resolver reports, whoever stopped waiting.
  struct Pending {
    explicit Pending(const asio::any_io_executor& ex)
        : resolver(ex), answered(ex, asio::steady_timer::time_point::max()) {}
    asio::ip::udp::resolver resolver;
    asio::steady_timer answered;
    std::optional<LookupResult> result;
  };
  auto pending = std::make_shared<Pending>(executor);
  pending->resolver.async_resolve(host, service, flags, [pending](const std::error_code& ec, auto results) {
    if (ec) {
      pending->result.emplace(std::unexpected(ec));
    } else {
      pending->result.emplace(std::move(results));
    }
    pending->answered.cancel();
  });
  std::error_code waited;
  co_await pending->answered.async_wait(asio::redirect_error(asio::use_awaitable, waited));
  if (!pending->result) co_return std::unexpected(std::error_code(asio::error::operation_aborted));
  co_return std::move(*pending->result);
}

}  // namespace vessa_http
