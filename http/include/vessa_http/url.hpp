#pragma once
// The one reading of URL texts (uriparser underneath): the transports, the
// server checks and the diagnostics all take their parts from here, so that
// ports and bracketed IPv6 hosts mean the same everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vessa_http {

struct UrlParts {
  std::string scheme;                 // lower case; empty for a relative reference
  std::string userinfo;               // as written, without the '@'
  std::string host;                   // without the brackets of an IPv6 or IPvFuture literal
  bool bracketed = false;             // the host was written in brackets
  bool ip_literal = false;            // IPv4 or IPv6
  std::string port_text;              // as written
  std::optional<std::uint16_t> port;  // port_text when it is a number up to 65535
  std::string authority;              // host[:port] as written, brackets kept
  std::string path_and_query;         // the rest up to a fragment, "/" first
};

// Nothing when `text` is not a URI reference.
std::optional<UrlParts> split_url(std::string_view text);

// The port a URL of a special scheme leaves implicit (http, ws: 80; https,
// wss: 443; ftp: 21). `scheme` is lower case.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// `host` without the brackets an IPv6 literal is written in, as name lookups
// and addresses take it.
constexpr std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace vessa_http
