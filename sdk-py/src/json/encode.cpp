#include "vessa_sdk_py/json/encode.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace vessa_sdk_py::json {
namespace {

// Bytes that go out unchanged without a closer look: printable ASCII other
// than the quotation mark and the backslash, and DEL.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Length of the well-formed UTF-8 sequence starting at s[i] (Unicode table
// 3-7: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i + k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  const unsigned lead = at(0);
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (lead >= 0xE1 && lead <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (lead == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (lead == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0D: out += "\\r"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, sizeof u);
    }
  }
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
    out_ += '"';
    std::size_t copied = 0;  // start of the bytes not yet appended
    std::size_t i = 0;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (kPlain[c]) {
        ++i;
      } else if (c >= 0x80) {
        const std::size_t n = utf8_length(s, i);
        if (n == 0) {
          return std::unexpected(JsonError{std::string(what) + " is not valid UTF-8 at byte offset " +
                                           std::to_string(i)});
        }
        i += n;
      } else {
        out_.append(s.data() + copied, i - copied);
        append_escape(out_, c);
        copied = ++i;
      }
    }
    out_.append(s.data() + copied, s.size() - copied);
    out_ += '"';
    return {};
  }

  std::string& out_;
};

}  // namespace

std::expected<std::string, JsonError> encode(const Value& value) {
  std::string out;
  if (auto r = Writer(out).value(value); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace vessa_sdk_py::json
