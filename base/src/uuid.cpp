/*
 * Parses UUID text in simple, hyphenated, braced and urn:uuid: forms, formats a UUID as lower-case
 * hyphenated hex, and builds version 4 and version 7 identifiers. parse_uuid only tries decoding
 * at the two body lengths that can succeed. Only after a failure does describe_failure rescan the
 * same text to name its first problem. Both generators fill the bytes first, then overwrite the
 * version nibble of byte 6 and the variant bits of byte 8.
 */
#include "vessa/uuid.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

#include "vessa/random.hpp"
#include "vessa/utf8.hpp"

namespace vessa_base {
namespace {

// Hex digits in each hyphen-separated group: 32 digits plus 4 hyphens make 36 characters.
constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hex digits, skipping hyphens at the given positions only.
std::optional<Uuid> decode(std::string_view text, std::span<const std::size_t> hyphens) {
  Uuid id;
  std::size_t nibble = 0;
  std::size_t next_hyphen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hyphen positions must be in ascending order, because only the next expected one is compared.
    if (next_hyphen < hyphens.size() && hyphens[next_hyphen] == i) {
      if (text[i] != '-') return std::nullopt;
      ++next_hyphen;
      continue;
    }
    const int v = hex_value(text[i]);
    // The nibble limit stops text with too many digits from writing past the 16 bytes.
    if (v < 0 || nibble >= 32) return std::nullopt;
    // An even nibble fills the high half of its byte and the next one fills the low half: "ab"
    // gives 0xa0 and then 0xab.
    id.bytes[nibble / 2] = static_cast<std::uint8_t>(id.bytes[nibble / 2] | (nibble % 2 ? v : v << 4));
    ++nibble;
  }
  if (nibble != 32) return std::nullopt;
  return id;
}

struct Unwrapped {
  std::string_view body;
  std::size_t offset;  // bytes removed in front, still counted in positions
  bool bare;           // no braces and no prefix: the simple form is allowed
};

// Braces are tried before the prefix. The prefix match is case-sensitive, so "URN:UUID:..." and
// text with only an opening brace stay bare.
Unwrapped unwrap(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    return {text.substr(1, text.size() - 2), 1, false};
  }
  if (text.starts_with(kUrnPrefix)) return {text.substr(kUrnPrefix.size()), kUrnPrefix.size(), false};
  return {text, 0, true};
}

// Names the first problem of a text that did not parse.
std::string describe_failure(std::string_view text) {
  // Invalid UTF-8 is reported before anything else, since the scan below steps with
  // decode_utf8_at, which needs valid text.
  if (!is_valid_utf8(text)) return "non-UTF8 input";
  const Unwrapped u = unwrap(text);

  std::size_t hyphen_count = 0;
  std::array<std::size_t, 4> hyphen_at{};
  // Steps over whole characters so that a multi-byte character is shown whole. Positions are
  // 1-based bytes that include the removed prefix: a 'g' at body index 35 after "urn:uuid:" (9
  // bytes) is reported at 45.
  for (std::size_t i = 0; i < u.body.size();) {
    const std::size_t len = decode_utf8_at(u.body, i).length;
    const char c = u.body[i];
    if (len == 1 && c == '-') {
      // Only the first four hyphen positions are kept; the count goes on so that the group-count
      // message is right.
      if (hyphen_count < hyphen_at.size()) hyphen_at[hyphen_count] = i;
      ++hyphen_count;
    } else if (len != 1 || hex_value(c) < 0) {
      return "invalid character: found `" + std::string(u.body.substr(i, len)) + "` at " +
             std::to_string(u.offset + i + 1);
    }
    i += len;
  }

  // Bare text without hyphens can only be the simple form, so the length of the whole text is
  // reported.
  if (hyphen_count == 0 && u.bare) {
    return "invalid length: expected length 32 for simple format, found " + std::to_string(text.size());
  }
  // The group count is hyphens plus one in any form: a braced simple form reports 1.
  if (hyphen_count != 4) return "invalid group count: expected 5, found " + std::to_string(hyphen_count + 1);

  std::size_t start = 0;
  for (std::size_t g = 0; g < kGroupLengths.size(); ++g) {
    // The fifth group ends at the end of the body, and start skips each hyphen. With a first
    // hyphen at 7, group 0 is reported as 7 long.
    const std::size_t end = g < hyphen_at.size() ? hyphen_at[g] : u.body.size();
    if (end - start != kGroupLengths[g]) {
      return "invalid group length in group " + std::to_string(g) + ": expected " +
             std::to_string(kGroupLengths[g]) + ", found " + std::to_string(end - start);
    }
    start = end + 1;
  }
  // Fallback when no check above names a problem.
  return "failed to parse a UUID";
}

// Sets the top two bits of byte 8 to 10 and keeps the other six.
void set_variant(Uuid& id) { id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80); }

}  // namespace

std::expected<Uuid, UuidParseError> parse_uuid(std::string_view text) {
  // Hyphen offsets in the 36-character form: 8, then 8 + 1 + 4 = 13, then 18 and 23.
  static constexpr std::array<std::size_t, 4> kHyphens{8, 13, 18, 23};
  const Unwrapped u = unwrap(text);
  std::optional<Uuid> id;
  // Only bare text may use the 32-digit form, so a braced or prefixed 32-digit body fails here.
  if (u.bare && u.body.size() == 32) {
    id = decode(u.body, {});
  } else if (u.body.size() == 36) {
    id = decode(u.body, kHyphens);
  }
  if (id) return *id;
  // Passes the full text, not the body, so that positions in the message count the wrapper
  // characters.
  return std::unexpected(UuidParseError{describe_failure(text)});
}

std::string to_string(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[id.bytes[i] >> 4]);
    out.push_back(kDigits[id.bytes[i] & 0x0F]);
  }
  return out;
}

Uuid new_v4() {
  Uuid id;
  random_bytes(id.bytes);
  // Version 4 goes in the high nibble of byte 6; the low nibble stays random.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  set_variant(id);
  return id;
}

Uuid make_v7(std::uint64_t unix_millis, const std::array<std::uint8_t, 10>& random) {
  Uuid id;
  // Stores the low 48 bits big-endian in bytes 0 to 5, so byte order follows time. 0x0123456789AB
  // becomes 01 23 45 67 89 AB.
  for (std::size_t i = 0; i < 6; ++i) id.bytes[i] = static_cast<std::uint8_t>(unix_millis >> (8 * (5 - i)));
  for (std::size_t i = 0; i < random.size(); ++i) id.bytes[6 + i] = random[i];
  // random[0] loses its high nibble to the version 7, and random[2], which lands in byte 8, loses
  // its top two bits to the variant.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x70);
  set_variant(id);
  return id;
}

Uuid new_v7() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::array<std::uint8_t, 10> random{};
  random_bytes(random);
  return make_v7(static_cast<std::uint64_t>(millis), random);
}

}  // namespace vessa_base
