#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vessa_http/url.hpp"

namespace vessa_http::detail {

// The parts of a request URL the transports need.
struct Url {
  std::string scheme;           // lower case
  std::string host;             // without the brackets of an IPv6 literal
  bool ip_literal = false;
  std::uint16_t port = 0;       // explicit, else the scheme's default
  std::string authority;        // host[:port] as written in the URL
  std::string path_and_query;   // "/" when the URL has no path

  std::string server_key() const { return host + "|" + std::to_string(port); }
};

// An absolute http or https URL with a host, or an explicit non-zero port.
std::optional<Url> parse_url(std::string_view text);

// Scheme of the text when it parses as a URL, lower-cased.
std::optional<std::string> url_scheme(std::string_view text);

}  // namespace vessa_http::detail
