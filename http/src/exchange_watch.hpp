#pragma once

#include <memory>

#include "transport.hpp"

namespace vessa_http::detail {

// Enforces the exchange's time limits until it finishes: no progress while
// sending, the head limit once the request went out, no progress while the
// body arrives. On expiry the exchange fails and the transport stops it.
// Runs on the core's strand.
void watch_exchange(const std::shared_ptr<ClientCore>& core, const std::shared_ptr<Exchange>& exchange);

}  // namespace vessa_http::detail
