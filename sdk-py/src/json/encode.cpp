#include "vessa_sdk_py/json/encode.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "vessa/utf8.hpp"

namespace vessa_sdk_py::json {
namespace {

// Bytes written unchanged: everything but the quotation mark, the backslash
// and the control characters below 0x20. Bytes of multi-byte sequences are
// among them; the whole string is checked for UTF-8 beforehand.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x100; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Marks, in the high bit of each byte, the bytes among the 8 at p that need
// an escape. Bytes above a marked one may be marked too, by a borrow, but the
// lowest mark is always exact.
std::uint64_t special_bytes(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t control = (w - 0x20 * kOnes) & ~w & kHigh;
  return control | zero_byte(w ^ ('"' * kOnes)) | zero_byte(w ^ ('\\' * kOnes));
}

// The escaped form of each byte that is not plain, padded to 6 bytes so that
// it can be copied whole.
struct Escape {
  char text[6];
  std::uint8_t length;
};
constexpr std::array<Escape, 256> kEscapes = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<Escape, 256> t{};
  for (int c = 0; c < 0x20; ++c) {
    t[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}, 6};
  }
  t['\b'] = {{'\\', 'b'}, 2};
  t['\t'] = {{'\\', 't'}, 2};
  t['\n'] = {{'\\', 'n'}, 2};
  t['\f'] = {{'\\', 'f'}, 2};
  t['\r'] = {{'\\', 'r'}, 2};
  t['"'] = {{'\\', '"'}, 2};
  t['\\'] = {{'\\', '\\'}, 2};
  return t;
}();

// Input bytes escaped per step: the output of one step (at most 6 bytes per
// input byte) is reserved at once and written without further checks.
constexpr std::size_t kStep = 4096;

// Writes the escaped bytes of `in` to `out`, which has room for 6 bytes per
// input byte; returns the end of what was written. Each word is stored
// whole before its first special byte is known: what follows that byte is
// overwritten next, and the room per byte keeps every store in bounds.
char* escape(std::string_view in, char* out) {
  const char* p = in.data();
  const std::size_t n = in.size();
  auto put_escape = [&](unsigned char c) {
    std::memcpy(out, kEscapes[c].text, sizeof kEscapes[c].text);
    out += kEscapes[c].length;
  };
  std::size_t i = 0;
  while (i + 8 <= n) {
    const std::uint64_t marks = special_bytes(p + i);
    std::memcpy(out, p + i, 8);
    if (marks == 0) {
      i += 8;
      out += 8;
      continue;
    }
    const std::size_t plain = static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    out += plain;
    i += plain;
    put_escape(static_cast<unsigned char>(p[i++]));
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (kPlain[c]) {
      *out++ = static_cast<char>(c);
    } else {
      put_escape(c);
    }
  }
  return out;
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  std::expected<void, JsonError> value(const Value& v) {
    return std::visit([this](const auto& x) { return write(x); }, v.storage());
  }

 private:
  std::expected<void, JsonError> write(std::nullptr_t) {
    out_ += "null";
    return {};
  }
  std::expected<void, JsonError> write(bool b) {
    out_ += b ? "true" : "false";
    return {};
  }
  template <typename Int>
    requires std::is_integral_v<Int>
  std::expected<void, JsonError> write(Int n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
    return {};
  }
  std::expected<void, JsonError> write(const std::string& s) { return string(s, "string"); }
  std::expected<void, JsonError> write(const Array& a) {
    out_ += '[';
    bool first = true;
    for (const Value& item : a) {
      if (!first) out_ += ',';
      first = false;
      if (auto r = value(item); !r) return r;
    }
    out_ += ']';
    return {};
  }
  std::expected<void, JsonError> write(const Object& o) {
    out_ += '{';
    bool first = true;
    for (const Member& m : o) {
      if (!first) out_ += ',';
      first = false;
      if (auto r = string(m.key, "object key"); !r) return r;
      out_ += ':';
      if (auto r = value(m.value); !r) return r;
    }
    out_ += '}';
    return {};
  }

  std::expected<void, JsonError> string(std::string_view s, std::string_view what) {
    if (!vessa_base::is_valid_utf8(s)) {
      return std::unexpected(JsonError{std::string(what) + " is not valid UTF-8"});
    }
    out_ += '"';
    for (std::size_t start = 0; start < s.size(); start += kStep) {
      const std::string_view piece = s.substr(start, kStep);
      const std::size_t used = out_.size();
      out_.resize_and_overwrite(used + 6 * piece.size(), [&](char* buf, std::size_t) {
        return escape(piece, buf + used) - buf;
      });
    }
    out_ += '"';
    return {};
  }

  std::string& out_;
};

}  // namespace

std::expected<std::string, JsonError> encode(const Value& value) {
  std::string out;
  if (auto r = encode_into(value, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, JsonError> encode_into(const Value& value, std::string& out) { return Writer(out).value(value); }

}  // namespace vessa_sdk_py::json
