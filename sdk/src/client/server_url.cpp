#include "vessa_sdk/server_url.hpp"

#include <asio/ip/address.hpp>

#include "uri.hpp"

namespace vessa_sdk {

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (uri::iequals(host, "localhost")) return true;
  std::error_code ec;
  const auto ip = asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6()).is_loopback();
  }
  return ip.is_loopback();
}

std::optional<std::string> plain_http_refusal(std::string_view server, bool allow_insecure) {
  if (allow_insecure) return std::nullopt;
  const auto parsed = uri::parse(server);
  if (!parsed || !uri::iequals(uri::range_text(parsed->scheme), "http")) return std::nullopt;
  const std::string_view host = uri::range_text(parsed->hostText);
  if (host.empty() || is_loopback_host(host)) return std::nullopt;
  return "refusing to send the token in clear text over http:// to " + std::string(host) +
         ", which is not this machine; use https://, or set " + kAllowInsecureHttpVar + "=1 to allow it";
}

std::string hide_userinfo(std::string text, std::string_view url) {
  const auto parsed = uri::parse(url);
  if (!parsed) return text;
  const std::string_view userinfo = uri::range_text(parsed->userInfo);
  if (userinfo.empty()) return text;
  const std::string needle = std::string(userinfo) + "@";
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 4)) {
    text.replace(at, needle.size(), "***@");
  }
  return text;
}

}  // namespace vessa_sdk
