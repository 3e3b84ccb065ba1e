#pragma once
// What the SDK decides from the server URL alone: whether the token may be
// sent to it over plain HTTP, and how the URL may be shown to people.
#include <optional>
#include <string>
#include <string_view>

namespace vessa_sdk {

// "localhost", 127.0.0.0/8 and ::1 (bracketed or not).
bool is_loopback_host(std::string_view host);

// Why the token must not be sent to `server`: an http:// URL whose host is
// not loopback, unless `allow_insecure` (VESSA_ALLOW_INSECURE_HTTP=1). Nothing for any other URL (one that
// does not parse fails later, at the request).
std::optional<std::string> plain_http_refusal(std::string_view server, bool allow_insecure);

// `text` with the user-info of `url` (credentials written as
// "scheme://user:secret@host") shown as "***" wherever it appears.
std::string hide_userinfo(std::string text, std::string_view url);

}  // namespace vessa_sdk
