/*
 * Writes tracing and request-id headers into an HTTP header map, and drops any write whose value
 * holds a control byte or whose name the map refuses. set_http_header is the gate for every write:
 * it lowercases the name, checks the value bytes and replaces all entries of that name.
 * HttpHeaderInjector sends propagator output through that gate, both for the current span's
 * context and for a caller-supplied carrier. ensure_http_request_id reads x-request-id or creates
 * it, and the carrier path skips that name so a carrier cannot overwrite it.
 */
#include "vessa_tracing/http_headers.hpp"

#include <algorithm>

#include "vessa/log.hpp"
#include "vessa/uuid.hpp"

namespace vessa_tracing {
namespace {

constexpr std::string_view kRequestId = "x-request-id";

// Accepts tab and every byte from 0x20 up except DEL, so UTF-8 bytes pass. CR, LF, NUL and the
// other control bytes fail; for example, "a\nb" stops at 0x0A.
bool is_allowed_value_byte(unsigned char b) { return b == '\t' || (b >= 0x20 && b != 0x7F); }

// Stricter than the value check because it also rejects 0x80 to 0xFF, so an id is reused only if
// it is plain ASCII.
bool is_visible_ascii(unsigned char b) { return b == '\t' || (b >= 0x20 && b <= 0x7E); }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; other bytes are kept so the map's token check can still refuse
    // them.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

void set_http_header(vessa_http::HeaderMap& headers, std::string_view name, std::string_view value) {
  // A rejected value returns before the map is touched, so any existing entries for this name keep
  // their old values.
  if (!std::ranges::all_of(value, [](char c) { return is_allowed_value_byte(static_cast<unsigned char>(c)); })) {
    return;
  }
  // The map checks that the name is a token and leaves itself unchanged if not;
  // there is nobody to report that to.
  (void)headers.set(lower_ascii(name), value);
}

std::string ensure_http_request_id(vessa_http::HeaderMap& headers) {
  const std::string* existing = headers.get(kRequestId);
  if (existing != nullptr && !existing->empty() &&
      std::ranges::all_of(*existing, [](char c) { return is_visible_ascii(static_cast<unsigned char>(c)); })) {
    return *existing;
  }
  std::string id = vessa_base::to_string(vessa_base::new_v4());
  // An entry that is present but empty or non-ASCII is left as it is; the fresh id goes back to
  // the caller but is stored only when the header is absent.
  if (existing == nullptr) set_http_header(headers, kRequestId, id);
  return id;
}

void inject_current_context_into_http_headers(vessa_http::HeaderMap& headers) {
  const vessa_log::TraceContext context = vessa_log::current_span().context();
  const auto propagator = vessa_log::text_map_propagator();
  HttpHeaderInjector injector(headers);
  propagator->inject(context, injector);
}

void inject_carrier_into_http_headers(vessa_http::HeaderMap& headers,
                                      std::span<const std::pair<std::string, std::string>> carrier) {
  HttpHeaderInjector injector(headers);
  for (const auto& [name, value] : carrier) {
    // The comparison uses the lowercased name, so "X-Request-Id" from a carrier is skipped as
    // well.
    if (lower_ascii(name) != kRequestId) injector.set(name, value);
  }
}

void HttpHeaderInjector::set(std::string_view key, std::string_view value) { set_http_header(headers_, key, value); }

}  // namespace vessa_tracing
