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

// Looks `host` up for `executor` (getaddrinfo on a thread of its own, which
// ends with the answer), with asio's resolver's hints and errors. It honours
// the awaiting coroutine's cancellation: it ends at once with
// operation_aborted, and the late answer is dropped (getaddrinfo itself
// cannot be interrupted). The executor's handlers must not run concurrently
// with each other, as on a Runtime's io_context or a strand. Every name the
// transport looks up goes through here.
asio::awaitable<LookupResult> lookup(asio::any_io_executor executor, std::string host, std::string service,
                                     asio::ip::resolver_base::flags flags = {});

}  // namespace vessa_http
