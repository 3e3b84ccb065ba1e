/*
 * Parses JSON text into the Json variant tree and writes JSON string literals. Parser is a
 * recursive-descent reader over one string_view with a single cursor: document() calls value(),
 * which looks at the next character and hands off to object(), array(), string() or number(), each
 * moving pos_ past what it read. Every error throws std::runtime_error naming the problem and the
 * cursor offset. Only a view of the text is kept, so the text must outlive the Parser.
 */
#include "json.hpp"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace sdk_test {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Json document() {
    Json v = value();
    skip_ws();
    // Whitespace after the top-level value is allowed; anything else, such as a second value, is
    // rejected.
    if (pos_ != text_.size()) fail("trailing characters");
    return v;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("bad JSON (") + what + ") at " + std::to_string(pos_));
  }
  void skip_ws() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' ||
                                   text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  bool take(char c) {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Does not skip whitespace; value() has already done so before the keywords are tried.
  bool take_word(std::string_view w) {
    if (text_.substr(pos_, w.size()) == w) {
      pos_ += w.size();
      return true;
    }
    return false;
  }

  Json value() {
    skip_ws();
    if (pos_ >= text_.size()) fail("end of input");
    const char c = text_[pos_];
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') return Json{string()};
    if (take_word("null")) return Json{nullptr};
    if (take_word("true")) return Json{true};
    if (take_word("false")) return Json{false};
    // Anything that does not start an object, array, string or keyword goes to number(), which
    // reports "unexpected character" when no number character follows.
    return number();
  }

  Json object() {
    ++pos_;
    Json::Object out;
    // A trailing comma such as {"a":1,} fails in string() with "expected string".
    if (take('}')) return Json{std::move(out)};
    do {
      skip_ws();
      std::string key = string();
      if (!take(':')) fail("expected ':'");
      // With a repeated key, emplace keeps the first value and discards the later ones.
      out.emplace(std::move(key), value());
    } while (take(','));
    if (!take('}')) fail("expected '}'");
    return Json{std::move(out)};
  }

  Json array() {
    ++pos_;
    Json::Array out;
    // Empty arrays return here; a trailing comma reaches value() on ']' and fails there.
    if (take(']')) return Json{std::move(out)};
    do {
      out.push_back(value());
    } while (take(','));
    if (!take(']')) fail("expected ']'");
    return Json{std::move(out)};
  }

  unsigned hex4() {
    // Exactly four hex digits must follow, and from_chars must consume all four.
    if (pos_ + 4 > text_.size()) fail("short escape");
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, v, 16);
    if (ec != std::errc{} || end != text_.data() + pos_ + 4) fail("bad escape");
    pos_ += 4;
    return v;
  }

  // Encodes one code point as UTF-8; for 0xE9 the two-byte branch gives 0xC3 0xA9.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected string");
    ++pos_;
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail("bad escape");
      c = text_[pos_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && take_word("\\u")) {
            const unsigned lo = hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: out += c; break;
      }
    }
    if (pos_ >= text_.size()) fail("unterminated string");
    ++pos_;
    return out;
  }

  Json number() {
    const std::size_t start = pos_;
    // Only collects the characters a number may contain; std::stod then does the conversion.
    while (pos_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    if (start == pos_) fail("unexpected character");
    return Json{std::stod(std::string(text_.substr(start, pos_ - start)))};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const Json& Json::operator[](std::string_view key) const {
  // One shared null returned by reference, so lookups on a non-object or a missing key can be
  // chained, each giving null.
  static const Json null{nullptr};
  const auto* object = std::get_if<Object>(&value);
  if (object == nullptr) return null;
  const auto it = object->find(key);
  return it == object->end() ? null : it->second;
}

Json parse_json(std::string_view text) { return Parser(text).document(); }

// Escapes quote, backslash and control bytes; bytes of 0x80 and above are copied unchanged.
std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace sdk_test
