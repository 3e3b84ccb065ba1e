#include "vessa_sdk_py/json/encode.hpp"

#include <array>
#include <charconv>
#include <cstdint>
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
    if (!vessa_base::is_valid_utf8(s)) {
      return std::unexpected(JsonError{std::string(what) + " is not valid UTF-8"});
    }
    out_ += '"';
    std::size_t copied = 0;  // start of the bytes not yet appended
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (kPlain[c]) continue;
      out_.append(s.data() + copied, i - copied);
      append_escape(out_, c);
      copied = i + 1;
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
