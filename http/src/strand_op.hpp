#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "exchange.hpp"

namespace vessa_http::detail {

// An awaitable operation whose work happens on `strand` and whose result is
// delivered back on the awaiting coroutine's executor. `start(completion)`
// runs on the strand and must eventually call the completion exactly once;
// a cancellation request from the awaiting side runs `cancel()` on the
// strand, which must complete the operation promptly.
template <class R, class Strand, class Start, class Cancel>
asio::awaitable<R> strand_op(Strand strand, Start start, Cancel cancel) {
  auto init = [strand](auto handler, Start start, Cancel cancel) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::prefer(asio::get_associated_executor(handler),
                           asio::execution::outstanding_work.tracked);
    Completion<R> done = [h = std::move(handler), ex, slot](R result) mutable {
      asio::post(ex, [h = std::move(h), result = std::move(result), slot]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move(h)(std::move(result));
      });
    };
    if (slot.is_connected()) {
      slot.assign([strand, cancel](asio::cancellation_type type) mutable {
        if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                     asio::cancellation_type::total)) != asio::cancellation_type::none) {
          asio::post(strand, cancel);
        }
      });
    }
    // Dispatched: on the driving thread with the strand free it starts at
    // once, saving a trip through the scheduler's queue.
    asio::dispatch(strand, [start = std::move(start), done = std::move(done)]() mutable {
      start(std::move(done));
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      std::move(init), asio::use_awaitable, std::move(start), std::move(cancel));
}

}  // namespace vessa_http::detail
