#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessa_http/error.hpp"

namespace vessa_http {

// Request header fields. Names compare case-insensitively and keep the
// spelling of their first insertion; order of insertion is kept. Every entry
// is validated on the way in, so a map always holds sendable fields: names
// are RFC 9110 tokens, values carry no CR, LF or NUL.
class HeaderMap {
 public:
  using Entry = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Entry>::const_iterator;

  // Replaces every field of that name (the first keeps its position).
  std::expected<void, HttpError> set(std::string_view name, std::string_view value);
  // Adds another field, even if the name is present.
  std::expected<void, HttpError> append(std::string_view name, std::string_view value);
  // The first value of that name, or nullptr.
  const std::string* get(std::string_view name) const;
  bool remove(std::string_view name);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vessa_http
