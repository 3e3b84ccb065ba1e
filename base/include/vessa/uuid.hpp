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

  // The version nibble (4 for random, 7 for time-ordered).
  [[nodiscard]] unsigned version() const noexcept { return bytes[6] >> 4; }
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

// Layout of a version-7 identifier for a given Unix time in milliseconds;
// new_v7 calls it with the current time and fresh random bytes.
Uuid make_v7(std::uint64_t unix_millis, const std::array<std::uint8_t, 10>& random);

}  // namespace vessa_base
