#pragma once
// 128-bit identifiers in RFC 9562 byte order.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vessa_base {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Why a text is not a UUID, with positions counted in UTF-8 bytes.
struct UuidParseError {
  std::string reason;
};

// Accepts the simple (32 hex), hyphenated, braced and "urn:uuid:" forms.
std::expected<Uuid, UuidParseError> parse_uuid(std::string_view text);

// 36-character lower-case hyphenated form.
std::string to_string(const Uuid& id);

Uuid new_v4();
// Time-ordered: later milliseconds sort later.
Uuid new_v7();

}  // namespace vessa_base
