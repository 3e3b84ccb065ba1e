/*
 * Splits URL text into its parts with uriparser and narrows them to what a request needs.
 * split_url fills UrlParts from one ParsedUri whose ranges point into the caller's text. parse_url
 * then requires a scheme and a host and settles the port. url_scheme keeps only the lower-cased
 * scheme.
 */
#include "url.hpp"

#include <uriparser/Uri.h>

#include <charconv>

#include "vessa/ascii.hpp"

namespace vessa_http {
namespace {

// Owns what uriparser allocates for one parse; the ranges point into the text.
struct ParsedUri {
  // Freed by uriFreeUriMembersA in the destructor whether or not the parse succeeded; copying is
  // deleted so that happens once.
  UriUriA uri{};
  bool ok = false;
  explicit ParsedUri(std::string_view text) {
    const char* err = nullptr;
    // The end pointer is passed, so the text need not be null-terminated.
    ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &err) == URI_SUCCESS;
  }
  ~ParsedUri() { uriFreeUriMembersA(&uri); }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
};

std::string_view range(const UriTextRangeA& r) {
  // A component the URL lacks has null pointers and reads as empty.
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return {r.first, static_cast<std::size_t>(r.afterLast - r.first)};
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits of at most 65535: "8080" gives 8080, while "", "80x" and "65536"
  // give nothing.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view text) {
  const ParsedUri p(text);
  if (!p.ok) return std::nullopt;
  const UriUriA& uri = p.uri;
  UrlParts out;
  out.scheme = vessa_base::ascii_lowered(range(uri.scheme));
  out.userinfo = range(uri.userInfo);
  out.host = range(uri.hostText);
  out.bracketed = uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr;
  out.ip_literal = uri.hostData.ip4 != nullptr || uri.hostData.ip6 != nullptr;
  out.port_text = range(uri.portText);
  out.port = port_number(out.port_text);
  // Without a host there is no authority, so authority and path_and_query stay empty.
  if (uri.hostText.first == nullptr) return out;
  // The authority runs from the host (or its bracket) to the end of the port;
  // path and query are the rest of the text up to a fragment.
  const char* auth_first = uri.hostText.first;
  const char* auth_last = uri.hostText.afterLast;
  if (out.bracketed) {
    // hostText excludes the brackets of an IPv6 literal, so widening by one on each side puts
    // "[::1]" into the authority.
    --auth_first;
    ++auth_last;
  }
  if (uri.portText.afterLast != nullptr) auth_last = uri.portText.afterLast;
  out.authority.assign(auth_first, auth_last);
  std::string_view rest(auth_last, static_cast<std::size_t>(text.data() + text.size() - auth_last));
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  out.path_and_query = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace detail {

std::optional<std::string> url_scheme(std::string_view text) {
  auto parts = split_url(text);
  if (!parts || parts->scheme.empty()) return std::nullopt;
  return std::move(parts->scheme);
}

std::optional<Url> parse_url(std::string_view text) {
  auto parts = split_url(text);
  if (!parts || parts->scheme.empty() || parts->host.empty()) return std::nullopt;
  Url u;
  if (!parts->port_text.empty()) {
    if (!parts->port || *parts->port == 0) return std::nullopt;
    u.port = *parts->port;
  } else if (parts->scheme == "https" || parts->scheme == "http") {
    // Only http and https reach this branch, and default_port has a value for both.
    u.port = *default_port(parts->scheme);
  } else {
    return std::nullopt;
  }
  u.scheme = std::move(parts->scheme);
  u.host = std::move(parts->host);
  u.ip_literal = parts->ip_literal;
  u.authority = std::move(parts->authority);
  u.path_and_query = std::move(parts->path_and_query);
  return u;
}

}  // namespace detail
}  // namespace vessa_http
