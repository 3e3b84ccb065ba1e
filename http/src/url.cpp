#include "url.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cctype>
#include <charconv>

namespace vessa_http::detail {
namespace {

struct ParsedUri {
  UriUriA uri{};
  bool ok = false;
  explicit ParsedUri(std::string_view text, std::string& storage) {
    storage.assign(text);
    const char* err = nullptr;
    ok = uriParseSingleUriExA(&uri, storage.data(), storage.data() + storage.size(), &err) == URI_SUCCESS;
  }
  ~ParsedUri() { uriFreeUriMembersA(&uri); }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
};

std::string range(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return std::string(r.first, r.afterLast);
}

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view text) {
  std::string storage;
  ParsedUri p(text, storage);
  if (!p.ok || p.uri.scheme.first == nullptr) return std::nullopt;
  return lower(range(p.uri.scheme));
}

std::optional<Url> parse_url(std::string_view text) {
  std::string storage;
  ParsedUri p(text, storage);
  if (!p.ok || p.uri.scheme.first == nullptr || p.uri.hostText.first == nullptr) return std::nullopt;
  Url u;
  u.scheme = lower(range(p.uri.scheme));
  u.host = range(p.uri.hostText);
  if (u.host.empty()) return std::nullopt;
  u.ip_literal = p.uri.hostData.ip4 != nullptr || p.uri.hostData.ip6 != nullptr;
  std::string port_text = range(p.uri.portText);
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    u.port = static_cast<std::uint16_t>(value);
  } else if (u.scheme == "https") {
    u.port = 443;
  } else if (u.scheme == "http") {
    u.port = 80;
  } else {
    return std::nullopt;
  }
  // The authority runs from the host (or its bracket) to the end of the port.
  const char* auth_first = p.uri.hostText.first;
  const char* auth_last = p.uri.hostText.afterLast;
  if (p.uri.hostData.ip6 != nullptr || p.uri.hostData.ipFuture.first != nullptr) {
    --auth_first;
    ++auth_last;
  }
  if (p.uri.portText.afterLast != nullptr) auth_last = p.uri.portText.afterLast;
  u.authority.assign(auth_first, auth_last);
  // Path and query are the rest of the text up to a fragment.
  std::string_view rest(auth_last, storage.data() + storage.size() - auth_last);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  u.path_and_query = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return u;
}

}  // namespace vessa_http::detail
