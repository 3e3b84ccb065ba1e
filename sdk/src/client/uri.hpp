#pragma once
// uriparser, owned: the parsed form of a URL text and views into it.
#include <uriparser/Uri.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace vessa_sdk::uri {

struct Free {
  void operator()(UriUriA* uri) const {
    uriFreeUriMembersA(uri);
    delete uri;
  }
};
using Ptr = std::unique_ptr<UriUriA, Free>;

// Null when `text` is not a URI reference. The result points into `text`.
inline Ptr parse(std::string_view text) {
  auto uri = Ptr(new UriUriA{});
  const char* error_pos = nullptr;
  if (uriParseSingleUriExA(uri.get(), text.data(), text.data() + text.size(), &error_pos) != URI_SUCCESS) {
    return nullptr;
  }
  return uri;
}

inline std::string_view range_text(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return {r.first, static_cast<std::size_t>(r.afterLast - r.first)};
}

inline bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace vessa_sdk::uri
