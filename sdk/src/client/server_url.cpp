/*
 * Decides whether a host counts as this machine and whether a clear-text token must be refused,
 * and masks URL credentials in text.
 */
#include "vessa_sdk/server_url.hpp"

#include <asio/ip/address.hpp>

#include "vessa/ascii.hpp"
#include "vessa_config/variables.hpp"
#include "vessa_http/url.hpp"

namespace vessa_sdk {

bool is_loopback_host(std::string_view host) {
  host = vessa_http::unbracketed(host);
  // "localhost" matches in any letter case; longer names that merely contain it do not.
  if (vessa_base::ascii_iequals(host, "localhost")) return true;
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
  const auto parsed = vessa_http::split_url(server);
  // Only http is refused; https, other schemes and text that does not parse all pass.
  if (!parsed || parsed->scheme != "http") return std::nullopt;
  const std::string& host = parsed->host;
  if (host.empty() || is_loopback_host(host)) return std::nullopt;
  return "refusing to send the token in clear text over http:// to " + host +
         ", which is not this machine; use https://, or set " +
         std::string(vessa_config::variables::kAllowInsecureHttp) + "=1 to allow it";
}

std::string hide_userinfo(std::string text, std::string_view url) {
  const auto parsed = vessa_http::split_url(url);
  if (!parsed || parsed->userinfo.empty()) return text;
  const std::string needle = parsed->userinfo + "@";
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 4)) {
    text.replace(at, needle.size(), "***@");
  }
  return text;
}

}  // namespace vessa_sdk
