#pragma once
// Field conversions every document shares.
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
  Array array;
  array.reserve(records.size());
  for (const Record& record : records) array.push_back(render(record));
  return encode(Value(std::move(array)));
}

}  // namespace vessa_sdk_py::json::fields
