#pragma once
// HTTP/3 error codes as the errors callers see.

#include <cstdint>
#include <string>

#include "exchange.hpp"

namespace vessa_http::detail {

std::string h3_error_name(std::uint64_t code);
// "Remote reset: <name>", with the code as data.
HttpError remote_reset(std::uint64_t app_error_code);
// A stream closed with an HTTP/3 code: complete on H3_NO_ERROR, else reset.
Ending closed_with(std::uint64_t app_error_code);

}  // namespace vessa_http::detail
