#pragma once
// Turning transport failures into the detail texts of Connection and
// SendRequest errors, and the log events that trace name resolution and the
// transport. Every text here is read by people diagnosing a blocked UDP path.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "vessa/log.hpp"
#include "vessa_http/error.hpp"
#include "vessa_http/socket_addr.hpp"
#include "vessa_sdk/call_timeout.hpp"
#include "vessa_sdk/error.hpp"

namespace vessa_sdk {

class VessaClient;

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// Host as the URL parser renders it (IPv6 literals keep their brackets); the
// whole text and 443 when it is not a URL.
HostPort extract_host_port(std::string_view url);

// The address when `host` is a bare IPv4 or IPv6 literal (no brackets).
std::optional<vessa_http::SocketAddr> resolve_ip_literal(std::string_view host, std::uint16_t port);

// The first four addresses joined with ", ".
std::string summarize_addrs(std::span<const vessa_http::SocketAddr> addrs);

// "742ms" below one second, else seconds with one decimal: "2.0s".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// "IPv4" or "IPv6".
std::string_view address_family(const vessa_http::SocketAddr& addr);

bool is_connection_error(const vessa_http::HttpError& error);

SdkError build_timeout_diagnostic(std::string_view url, std::chrono::nanoseconds timeout);
// The same for a call's own limit; a standard one gives the text above.
SdkError build_timeout_diagnostic(std::string_view url, const CallTimeout& timeout);

// What a fresh name lookup said: the resolver's error, or the addresses in
// resolver order (possibly none).
using LookupOutcome = std::variant<std::error_code, std::vector<vessa_http::SocketAddr>>;

// Resolves "host:port" through the platform resolver, bypassing any cache of
// ours; a bracketed IPv6 host is accepted.
asio::awaitable<LookupOutcome> lookup_host(std::string host, std::uint16_t port);

// The connection diagnostic for an already known lookup outcome; `lookup` is
// ignored when the host is an IP literal.
SdkError connection_diagnostic(std::string_view url, const vessa_http::HttpError& error,
                               const LookupOutcome& lookup);

// Performs its own lookup, even when the preflight already resolved the host.
asio::awaitable<SdkError> build_connection_diagnostic(std::string url, vessa_http::HttpError error);

SdkError build_request_failure_diagnostic(std::string_view url, vessa_http::HttpError error);

void log_transport_success(std::string_view label, const std::optional<vessa_http::SocketAddr>& peer);

// Logs how the server's name resolves, once per client; never fails. The
// events belong to `span` (the calling RPC's). Resolves nothing while none
// of its events is enabled.
asio::awaitable<void> maybe_log_transport_preflight(const VessaClient& client, std::string url,
                                                    vessa_log::Span span = {});

// The preflight's closing event for a known lookup outcome, in the current
// span; separate so that its texts can be checked without a resolver.
void log_preflight_lookup(std::string_view host, const LookupOutcome& lookup);

}  // namespace vessa_sdk
