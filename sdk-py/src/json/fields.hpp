#pragma once
// Field conversions every document shares.
#include <algorithm>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "vessa/uuid.hpp"
#include "vessa_sdk_py/json/encode.hpp"
#include "vessa_sdk_py/json/value.hpp"

namespace vessa_sdk_py::json::fields {

inline Value id(const vessa_base::Uuid& id) { return Value(vessa_base::to_string(id)); }

inline Value optional_id(const std::optional<vessa_base::Uuid>& id) {
  return id ? fields::id(*id) : Value();
}

// Absent values stay in the document as null.
template <typename T>
Value or_null(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

// One element per record, in the order of the list.
template <typename Record, typename Render>
std::expected<std::string, JsonError> array_of(std::span<const Record> records, Render render) {
  // Each record is rendered and written before the next is built: the same
  // text as one array value, without holding every record's tree at once.
  std::string out = "[";
  for (const Record& record : records) {
    const bool first = out.size() == 1;
    if (!first) out += ',';
    if (auto r = encode_into(render(record), out); !r) return std::unexpected(std::move(r.error()));
    // Sized once from the first record (with an eighth to spare, and a cap
    // against one outsized record), rather than copied through every
    // doubling of a text of megabytes.
    constexpr std::size_t kMaxReserve = 64 * 1024 * 1024;
    if (first) out.reserve(std::min(kMaxReserve, out.size() / 8 * 9 * records.size() + 16));
  }
  out += ']';
  return out;
}

}  // namespace vessa_sdk_py::json::fields
