/*
 * Turns failed RPC sends into multi-line diagnostic errors, and logs a one-time look at how the
 * server name resolves. extract_host_port and resolve_ip_literal decide whether the server is an
 * IP literal; only when it is not does lookup_host ask the resolver. connection_diagnostic then
 * writes either the literal's address or the lookup result, adding a UDP hint when
 * udp_path_suspect holds. Error texts pass through hide_userinfo so credentials in the URL are
 * masked. maybe_log_transport_preflight runs at most once per client, guarded by claim_preflight.
 */
#include "vessa_sdk/diagnostics.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>

#include "client_log.hpp"
#include "vessa_http/name_lookup.hpp"
#include "vessa_http/url.hpp"
#include "vessa_runtime/runtime.hpp"
#include "vessa_sdk/client.hpp"
#include "vessa_sdk/server_url.hpp"

namespace vessa_sdk {
namespace {

// Each line is preceded by a newline, so the text starts on a fresh line; an empty list gives an
// empty string.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += '\n';
    out += line;
  }
  return out;
}

std::string quic_hint(std::uint16_t port) {
  return "  hint: vessa requires QUIC (UDP " + std::to_string(port) + "). ensure UDP is not blocked.";
}

// A blocked UDP path can only be the cause for an https server (reached over
// QUIC) that did not answer at all; a TLS failure means packets got through.
bool udp_path_suspect(std::string_view url, const vessa_http::HttpError& error) {
  // Plain http servers and URLs that do not parse never get the hint.
  const auto parsed = vessa_http::split_url(url);
  if (!parsed || parsed->scheme != "https") return false;
  return !error.is_tls_failure();
}

}  // namespace

HostPort extract_host_port(std::string_view url) {
  // This fallback, the whole URL text with port 443, is used when the URL does not parse, is
  // relative, or has port text that yields no port.
  HostPort whole{std::string(url), 443};
  const auto parsed = vessa_http::split_url(url);
  // A relative reference is not a URL of its own.
  if (!parsed || parsed->scheme.empty()) return whole;
  if (!parsed->port_text.empty() && !parsed->port) return whole;

  HostPort out;
  const std::string& host = parsed->host;
  // An empty host reports the whole URL, with any userinfo masked.
  if (host.empty()) {
    out.host = hide_userinfo(std::string(url), url);
  } else if (parsed->bracketed) {
    out.host = "[" + host + "]";
  } else {
    out.host = host;
  }
  const std::optional<std::uint16_t> explicit_port = parsed->port;
  if (explicit_port && explicit_port != vessa_http::default_port(parsed->scheme)) {
    out.port = *explicit_port;
  } else {
    out.port = parsed->scheme == "https" ? 443 : 80;
  }
  return out;
}

std::optional<vessa_http::SocketAddr> resolve_ip_literal(std::string_view host, std::uint16_t port) {
  std::error_code ec;
  const auto ip = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return vessa_http::SocketAddr{ip, port};
}

std::string summarize_addrs(std::span<const vessa_http::SocketAddr> addrs) {
  std::string out;
  // At most the first four addresses are listed.
  for (std::size_t i = 0; i < addrs.size() && i < 4; ++i) {
    if (i != 0) out += ", ";
    out += addrs[i].to_string();
  }
  return out;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // Negative durations clamp to zero and sub-millisecond parts are dropped. For example,
  // 999'999'999 ns gives "999ms" and 1'500'000'000 ns gives "1.5s".
  const auto millis = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0) / 1'000'000);
  if (millis < 1000) return std::to_string(millis) + "ms";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(millis) / 1000.0);
  return buf;
}

std::string_view address_family(const vessa_http::SocketAddr& addr) {
  return addr.ip.is_v4() ? "IPv4" : "IPv6";
}

// Only these kinds get a DNS lookup in the diagnostic. ResponseTimeout is turned into TimedOut by
// the attempt before it can reach here.
bool is_connection_error(const vessa_http::HttpError& error) {
  return error.kind == vessa_http::HttpError::Kind::Connect ||
         error.kind == vessa_http::HttpError::Kind::Timeout;
}

// The blank first entry, together with join_lines' leading newline, opens the text with an empty
// line. Userinfo is masked across the whole text.
static SdkError timeout_error(std::string_view url, const std::string& what, const std::string& limit) {
  return sdk_error::Connection{hide_userinfo(join_lines({
                                                 "",
                                                 "  server: " + std::string(url),
                                                 "",
                                                 "  " + what,
                                                 "  request timeout: " + limit,
                                             }),
                                             url),
                              true};
}

SdkError build_timeout_diagnostic(std::string_view url, std::chrono::nanoseconds timeout) {
  // Truncates to whole seconds, so 30.9 s reads as "30s".
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  return timeout_error(url, "timed out waiting for RPC response", std::to_string(secs) + "s");
}

SdkError build_timeout_diagnostic(std::string_view url, const CallTimeout& timeout) {
  // Without a setting the text stays the one programs already match.
  if (timeout.standard()) return build_timeout_diagnostic(url, timeout.reported_limit());
  const std::string secs = seconds_text(timeout.reported_limit());
  return timeout_error(url, "timed out after " + secs + " s waiting for RPC response", secs + "s");
}

asio::awaitable<LookupOutcome> lookup_host(std::string host, std::uint16_t port) {
  // getaddrinfo does not take the bracketed form of an IPv6 literal.
  host = std::string(vessa_http::unbracketed(host));
  // Lookups belong to the runtime when there is one; either way asio runs
  // getaddrinfo on a background thread and the awaiting thread is not held.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  const auto runtime = vessa_runtime::Runtime::current();  // kept alive for the lookup
  if (runtime) executor = runtime->io_context().get_executor();
  // No address_configured flag: report every address the resolver knows, in
  // its order. An interrupted call does not wait for a resolver that hangs.
  auto results = co_await vessa_http::lookup(executor, host, std::to_string(port), asio::ip::resolver_base::flags());
  // A resolver error is passed on as its error_code rather than thrown.
  if (!results) co_return LookupOutcome{results.error()};
  std::vector<vessa_http::SocketAddr> addrs;
  for (const auto& entry : *results) {
    // Addresses keep the resolver's order, duplicates included.
    addrs.push_back({entry.endpoint().address(), entry.endpoint().port()});
  }
  co_return LookupOutcome{std::move(addrs)};
}

SdkError connection_diagnostic(std::string_view url, const vessa_http::HttpError& error,
                               const LookupOutcome& lookup) {
  const HostPort hp = extract_host_port(url);
  const bool hint = udp_path_suspect(url, error);
  std::vector<std::string> lines{
      "",
      "  server: " + std::string(url),
      "  error: " + error.text,
      "",
  };
  // For an IP literal no DNS lines are written and the lookup passed in is ignored. The UDP hint
  // follows only a shown address list, never a DNS failure or an empty result.
  if (const auto literal = resolve_ip_literal(hp.host, hp.port)) {
    lines.push_back("  address: " + std::string(address_family(*literal)) + "  " + literal->to_string());
    if (hint) {
      lines.emplace_back();
      lines.push_back(quic_hint(hp.port));
    }
  } else if (const auto* failure = std::get_if<std::error_code>(&lookup)) {
    lines.push_back("  dns: FAILED to resolve " + hp.host + ": " + failure->message());
    lines.emplace_back();
    lines.emplace_back("  DNS resolution failed. check your network connection and DNS settings.");
  } else if (const auto& addrs = std::get<std::vector<vessa_http::SocketAddr>>(lookup); addrs.empty()) {
    lines.push_back("  dns: " + hp.host + " resolved to 0 addresses");
  } else {
    lines.push_back("  dns: " + hp.host + " resolves to:");
    for (const auto& addr : addrs) {
      lines.push_back("    " + std::string(address_family(addr)) + "  " + addr.to_string());
    }
    if (hint) {
      lines.emplace_back();
      lines.push_back(quic_hint(hp.port));
    }
  }
  return sdk_error::Connection{hide_userinfo(join_lines(lines), url)};
}

asio::awaitable<SdkError> build_connection_diagnostic(std::string url, vessa_http::HttpError error) {
  const HostPort hp = extract_host_port(url);
  LookupOutcome lookup = std::vector<vessa_http::SocketAddr>{};
  // The empty default is seen only for an IP literal, and connection_diagnostic handles the
  // literal before looking at it.
  if (!resolve_ip_literal(hp.host, hp.port)) lookup = co_await lookup_host(hp.host, hp.port);
  co_return connection_diagnostic(url, error, lookup);
}

SdkError build_request_failure_diagnostic(std::string_view url, vessa_http::HttpError error) {
  // The error itself is kept as the cause, so it is cleaned too.
  error.text = hide_userinfo(std::move(error.text), url);
  for (auto& cause : error.causes) cause = hide_userinfo(std::move(cause), url);
  std::vector<std::string> lines{
      "  server: " + std::string(url),
      "  error: " + error.text,
  };
  for (const auto& cause : error.causes) lines.push_back("  caused by: " + cause);
  // The reset hint goes after all the causes.
  if (error.is_stream_reset()) {
    lines.emplace_back();
    lines.emplace_back(
        "  hint: remote HTTP/3 peer reset the request after QUIC connected; this is not a basic UDP "
        "reachability failure.");
  }
  // Masked once more as a whole, because the server line repeats the URL itself.
  std::string detail = hide_userinfo(join_lines(lines), url);
  // The detail is the text shown to the user; the cleaned error is kept alongside it as the cause.
  return sdk_error::SendRequest{std::move(detail), std::move(error)};
}

void log_transport_success(std::string_view label, const std::optional<vessa_http::SocketAddr>& peer) {
  // Checked before the text is built, so a disabled level costs no formatting.
  if (!client_log::enabled(client_log::Level::Info)) return;
  std::string text = "Connected over " + std::string(label);
  if (peer) text += " to " + peer->to_string();
  // Uses the caller's current span, which send_rpc_request enters just before calling.
  client_log::activity(client_log::Level::Info, text, vessa_log::current_span());
}

void log_preflight_lookup(std::string_view host, const LookupOutcome& lookup) {
  const auto span = vessa_log::current_span();
  // Failures and empty results log at Warn, with the error rendered for developers. A success logs
  // at Info with up to four addresses.
  if (const auto* failure = std::get_if<std::error_code>(&lookup)) {
    if (!client_log::enabled(client_log::Level::Warn)) return;
    const std::string rendered = client_log::debug_render(*failure);
    client_log::activity(client_log::Level::Warn, "DNS lookup failed for " + std::string(host), span,
                         vessa_log::Field("error", rendered));
  } else if (const auto& addrs = std::get<std::vector<vessa_http::SocketAddr>>(lookup); addrs.empty()) {
    if (!client_log::enabled(client_log::Level::Warn)) return;
    client_log::activity(client_log::Level::Warn, "Resolved " + std::string(host) + " to 0 addresses", span);
  } else {
    if (!client_log::enabled(client_log::Level::Info)) return;
    client_log::activity(client_log::Level::Info, "Resolved " + std::string(host) + " to " + summarize_addrs(addrs),
                         span);
  }
}

asio::awaitable<void> maybe_log_transport_preflight(const VessaClient& client, std::string url,
                                                    vessa_log::Span span) {
  // The claim is taken before the level check, so with Warn off the single preflight is used up
  // and no later call logs it.
  if (!client.claim_preflight()) co_return;
  // Claimed all the same, as when the lookup ran for events nobody wanted:
  // turning logging on later never brought the preflight back. Warn is the
  // least verbose of its events.
  if (!client_log::enabled(client_log::Level::Warn)) co_return;
  const HostPort hp = extract_host_port(url);
  if (const auto literal = resolve_ip_literal(hp.host, hp.port)) {
    if (client_log::enabled(client_log::Level::Info)) {
      client_log::activity(client_log::Level::Info, "Server is IP literal " + literal->to_string(), span);
    }
    co_return;
  }
  if (client_log::enabled(client_log::Level::Info)) {
    client_log::activity(client_log::Level::Info, "Resolving " + hp.host, span);
  }
  const LookupOutcome lookup = co_await lookup_host(hp.host, hp.port);
  // The span is entered only after the lookup returns, because coroutines do not keep it entered
  // across the suspension.
  auto entered = span.enter();
  log_preflight_lookup(hp.host, lookup);
}

}  // namespace vessa_sdk
