#pragma once
// Standard reason phrases of HTTP status codes, as registered with IANA.
#include <cstdint>
#include <string>
#include <string_view>

namespace vessa_sdk {

// Empty when the code has no registered phrase.
std::string_view reason_phrase(std::uint16_t status);

// "404 Not Found"; a code without a phrase renders as "599 <unknown status code>".
std::string render_status(std::uint16_t status);

}  // namespace vessa_sdk
