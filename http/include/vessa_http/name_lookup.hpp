#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/resolver_base.hpp>
#include <asio/ip/udp.hpp>
#include <expected>
#include <string>
#include <system_error>

namespace vessa_http {

using LookupResult = std::expected<asio::ip::udp::resolver::results_type, std::error_code>;

// Looks `host` up on `executor` (getaddrinfo on asio's resolver thread).
// Unlike a plain async_resolve, the lookup honours the awaiting coroutine's
// cancellation: it ends at once with operation_aborted, and the resolver's
// late answer is dropped (getaddrinfo itself cannot be interrupted). The
// executor's handlers must not run concurrently with each other, as on a
// Runtime's io_context.
asio::awaitable<LookupResult> lookup(asio::any_io_executor executor, std::string host, std::string service,
                                     asio::ip::resolver_base::flags flags = {});

}  // namespace vessa_http
