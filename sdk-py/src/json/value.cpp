/*
 * Defines the out-of-line members of Array and Object. Object keeps its members sorted by key, so
 * find can use a binary search and the encoder can write the members in order without sorting.
 */
#include "vessa_sdk_py/json/value.hpp"

#include <algorithm>

namespace vessa_sdk_py::json {

void Array::reserve(std::size_t n) { items_.reserve(n); }

void Array::push_back(Value value) { items_.push_back(std::move(value)); }

const Value& Array::operator[](std::size_t i) const { return items_[i]; }

void Object::reserve(std::size_t n) { members_.reserve(n); }

void Object::insert_or_assign(std::string key, Value value) {
  // Documents add their keys in order, so appending is the common case.
  if (members_.empty() || members_.back().key < key) {
    members_.push_back(Member{std::move(key), std::move(value)});
    return;
  }
  // A key that is not greater than the last one is located by binary search. For example, with
  // keys a and c, inserting b lands before c, and inserting c again only replaces its value.
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (at != members_.end() && at->key == key) {
    at->value = std::move(value);
    return;
  }
  members_.insert(at, Member{std::move(key), std::move(value)});
}

const Value* Object::find(std::string_view key) const noexcept {
  // The same ordering as insert_or_assign, so a missing key stops at the slot where it would go
  // and yields null.
  auto at = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.key < k; });
  if (at != members_.end() && at->key == key) return &at->value;
  return nullptr;
}

}  // namespace vessa_sdk_py::json
