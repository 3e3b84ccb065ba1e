// Feeds arbitrary bytes to the writer as an object key and a string value and
// checks the text against a decoder written independently of the writer:
// either the input was not UTF-8 and the writer refused it, or the text reads
// back to exactly the input and holds no raw control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "vessa_sdk_py/json/encode.hpp"

namespace {

using vessa_sdk_py::json::encode;
using vessa_sdk_py::json::Object;
using vessa_sdk_py::json::Value;

// Decodes code points arithmetically, unlike the writer's range table.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Reads one JSON string starting at text[pos] (the opening quote).
std::optional<std::string> read_string(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++pos >= text.size()) return std::nullopt;
    switch (text[pos]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'u': {
        if (pos + 4 >= text.size()) return std::nullopt;
        const std::string hex(text.substr(pos + 1, 4));
        if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
        const long cp = std::strtol(hex.c_str(), nullptr, 16);
        if (cp >= 0x20) return std::nullopt;  // only control characters are escaped so
        out += static_cast<char>(cp);
        pos += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = size ? data[0] % (size + 1) : 0;
  const std::string key(input.substr(0, split));
  const std::string value(input.substr(split));

  Object o;
  o.insert_or_assign(key, Value(value));
  auto text = encode(Value(std::move(o)));
  if (!text) {
    if (valid_utf8(key) && valid_utf8(value)) std::abort();
    return 0;
  }
  if (!valid_utf8(key) || !valid_utf8(value)) std::abort();

  std::string_view t = *text;
  std::size_t pos = 1;
  if (t.front() != '{' || t.back() != '}') std::abort();
  auto k = read_string(t, pos);
  if (!k || *k != key || pos >= t.size() || t[pos] != ':') std::abort();
  ++pos;
  auto v = read_string(t, pos);
  if (!v || *v != value || pos != t.size() - 1) std::abort();
  return 0;
}
