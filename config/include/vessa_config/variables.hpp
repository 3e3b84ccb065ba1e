#pragma once
// The one reader of the process environment: every layer takes its variables
// from here, and the names read in more than one place are spelled here once.
// Reads happen when a client or its settings are built, never on a worker
// thread (getenv is not safe against a concurrent setenv).
#include <optional>
#include <string>
#include <string_view>

namespace vessa_config::variables {

inline constexpr std::string_view kToken = "VESSA_TOKEN";
inline constexpr std::string_view kServer = "VESSA_SERVER";
// Allows plain HTTP to hosts other than this machine; only the value "1" does.
inline constexpr std::string_view kAllowInsecureHttp = "VESSA_ALLOW_INSECURE_HTTP";
// Trust store files that replace the system's store.
inline constexpr std::string_view kCertFile = "SSL_CERT_FILE";
inline constexpr std::string_view kCertDir = "SSL_CERT_DIR";
// Set at all: the HTTP/3 transport logs QUIC events.
inline constexpr std::string_view kQuicTrace = "VESSA_HTTP_QUIC_TRACE";

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> utf8(std::string_view name);

// The variable's raw bytes when it is set.
std::optional<std::string> raw(std::string_view name);

}  // namespace vessa_config::variables
