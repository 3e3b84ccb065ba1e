#pragma once
// Just enough JSON reading for the control endpoint's answers in tests.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sdk_test {

struct Json {
  using Array = std::vector<Json>;
  using Object = std::map<std::string, Json, std::less<>>;
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
  const std::string& str() const { return std::get<std::string>(value); }
  double num() const { return std::get<double>(value); }
  const Array& arr() const { return std::get<Array>(value); }
  const Object& obj() const { return std::get<Object>(value); }
  // Member of an object; a null value when absent.
  const Json& operator[](std::string_view key) const;
};

// Throws std::runtime_error on malformed input (tests only).
Json parse_json(std::string_view text);

// A JSON string literal for `text`.
std::string json_quote(std::string_view text);

}  // namespace sdk_test
