/*
 * Keeps HTTP header fields as an ordered list of name/value pairs, with names matched
 * case-insensitively by ASCII. set and append validate before changing anything, so a rejected
 * field leaves the map as it was. get returns the first match, and remove drops every match.
 */
#include "vessa_http/header_map.hpp"

#include <algorithm>
#include <string>

#include "vessa/ascii.hpp"

namespace vessa_http {
namespace {

// The token characters a field name may use: letters, digits and these fifteen symbols.
bool is_tchar(unsigned char c) {
  if (vessa_base::ascii_alnum(static_cast<char>(c))) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

std::expected<void, HttpError> validate(std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return is_tchar(static_cast<unsigned char>(c)); })) {
    return std::unexpected(HttpError::other("invalid HTTP header name \"" + std::string(name) + "\""));
  }
  // The explicit length 3 keeps the NUL in the set; a literal alone would end at it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return std::unexpected(HttpError::other("invalid HTTP header value for \"" + std::string(name) +
                                            "\": contains a line break or NUL"));
  }
  return {};
}

}  // namespace

std::expected<void, HttpError> HeaderMap::set(std::string_view name, std::string_view value) {
  if (auto ok = validate(name, value); !ok) return ok;
  auto first = std::ranges::find_if(entries_, [&](const Entry& e) { return vessa_base::ascii_iequals(e.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::string(value));
    return {};
  }
  // For entries A:1, b:2, a:3, set("a", "9") rewrites the first to A:9 and drops a:3, keeping the
  // first match's place and spelling.
  first->second.assign(value);
  auto idx = static_cast<std::size_t>(first - entries_.begin());
  // The counter follows the entries in order, so only matches after idx are erased and the
  // rewritten first one stays.
  std::erase_if(entries_, [&, i = std::size_t{0}](const Entry& e) mutable {
    return i++ > idx && vessa_base::ascii_iequals(e.first, name);
  });
  return {};
}

std::expected<void, HttpError> HeaderMap::append(std::string_view name, std::string_view value) {
  if (auto ok = validate(name, value); !ok) return ok;
  entries_.emplace_back(std::string(name), std::string(value));
  return {};
}

const std::string* HeaderMap::get(std::string_view name) const {
  auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return vessa_base::ascii_iequals(e.first, name); });
  return it == entries_.end() ? nullptr : &it->second;
}

bool HeaderMap::remove(std::string_view name) {
  return std::erase_if(entries_, [&](const Entry& e) { return vessa_base::ascii_iequals(e.first, name); }) > 0;
}

}  // namespace vessa_http
