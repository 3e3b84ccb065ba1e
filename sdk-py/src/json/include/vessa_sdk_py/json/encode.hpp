#pragma once
// Compact JSON text: no whitespace, object keys in ascending byte order,
// integers in plain decimal, strings in UTF-8 with only the escapes JSON
// requires (quotation mark, backslash and the control characters).
#include <expected>
#include <string>

#include "vessa_sdk_py/json/value.hpp"

namespace vessa_sdk_py::json {

// Why a value could not be written. `message` is the whole display text.
struct JsonError {
  std::string message;
};

// Fails only when a string or key is not valid UTF-8: the text is handed to
// Python as a str, and a byte sequence that is not UTF-8 cannot become one
// without altering it.
std::expected<std::string, JsonError> encode(const Value& value);

// Appends the text of `value` to `out`; on failure `out` holds a partial text.
std::expected<void, JsonError> encode_into(const Value& value, std::string& out);

}  // namespace vessa_sdk_py::json
