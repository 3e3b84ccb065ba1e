#pragma once
// Request-id and trace-context headers for outgoing HTTP requests. Nothing
// here can fail a request: invalid headers are dropped silently.
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vessa/propagation.hpp"
#include "vessa_http/header_map.hpp"

namespace vessa_tracing {

// Inserts `name: value`, replacing every earlier value of that name, when the
// name is an HTTP token (stored in lower case) and the value holds no control
// byte other than horizontal tab. Otherwise leaves the map unchanged.
void set_http_header(vessa_http::HeaderMap& headers, std::string_view name, std::string_view value);

// The request's "x-request-id": the existing value if it is non-empty visible
// ASCII, else a fresh random UUID. Adds the header only when the map has none;
// an existing entry is never replaced.
std::string ensure_http_request_id(vessa_http::HeaderMap& headers);

// Lets the process-wide propagator write the trace context of the current
// span into the map. The default propagator writes nothing.
void inject_current_context_into_http_headers(vessa_http::HeaderMap& headers);

// Adds the headers a propagator of the host's own trace API wrote beforehand
// (into a plain carrier, while the host's context was at hand), each through
// HttpHeaderInjector, so that invalid ones are dropped silently. An
// "x-request-id" among them is dropped too: the request's id is the one
// ensure_http_request_id returned.
void inject_carrier_into_http_headers(vessa_http::HeaderMap& headers,
                                      std::span<const std::pair<std::string, std::string>> carrier);

// The propagator's view of one header map for one injection.
class HttpHeaderInjector final : public vessa_log::Injector {
 public:
  explicit HttpHeaderInjector(vessa_http::HeaderMap& headers) noexcept : headers_(headers) {}
  void set(std::string_view key, std::string_view value) override;

 private:
  vessa_http::HeaderMap& headers_;
};

}  // namespace vessa_tracing
