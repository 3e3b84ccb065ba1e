#pragma once
// JSON values as the result documents build them: null, boolean, 64-bit
// integers (signed or unsigned), strings, arrays and objects. There are no
// floating-point numbers because no document carries one.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vessa_sdk_py::json {

class Value;
struct Member;

// Arrays and objects hold values of a type not yet complete here, so their
// special members and accessors are defined once Value is.
class Array {
 public:
  using const_iterator = std::vector<Value>::const_iterator;

  Array() noexcept;
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();

  void reserve(std::size_t n);
  void push_back(Value value);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const Value& operator[](std::size_t i) const;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

 private:
  std::vector<Value> items_;
};

// Members stay in ascending byte order of their keys whatever order they are
// added in, so writing an object never has to sort.
class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;

  Object() noexcept;
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  void reserve(std::size_t n);
  // Adds the member, or replaces the value of an existing member with that key.
  void insert_or_assign(std::string key, Value value);
  const Value* find(std::string_view key) const noexcept;

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

 private:
  std::vector<Member> members_;
};

template <typename T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                      !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

class Value {
 public:
  using Storage =
      std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string, Array, Object>;

  Value() noexcept : data_(nullptr) {}
  Value(std::nullptr_t) noexcept : data_(nullptr) {}
  Value(bool b) noexcept : data_(b) {}
  template <JsonInteger T>
  Value(T n) noexcept
      : data_(std::in_place_type<
                  std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>,
              n) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}

  bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(data_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&data_); }
  const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }

  const Storage& storage() const noexcept { return data_; }

 private:
  Storage data_;
};

struct Member {
  std::string key;
  Value value;
};

inline Array::Array() noexcept = default;
inline Array::Array(const Array&) = default;
inline Array::Array(Array&&) noexcept = default;
inline Array& Array::operator=(const Array&) = default;
inline Array& Array::operator=(Array&&) noexcept = default;
inline Array::~Array() = default;
inline std::size_t Array::size() const noexcept { return items_.size(); }
inline bool Array::empty() const noexcept { return items_.empty(); }
inline Array::const_iterator Array::begin() const noexcept { return items_.begin(); }
inline Array::const_iterator Array::end() const noexcept { return items_.end(); }

inline Object::Object() noexcept = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }

}  // namespace vessa_sdk_py::json
