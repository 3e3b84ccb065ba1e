#pragma once
// Argument binding and conversion shared by every method of the module.
// Binding reproduces the interpreter's own call-shape errors for built-in
// functions; conversion follows its customary rules for each declared kind.
// Every conversion error names its argument: a TypeError is re-raised with
// the prefix "argument '{name}': ", our own range errors say it in their
// text, and the interpreter's other errors (OverflowError beyond 64 bits,
// UnicodeEncodeError) keep their class and text and get the note
// "argument '{name}'".
#include "python.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vessa_sdk_py::args {

// Each kind names the C++ value it yields, the default a signature shows
// (null: the argument is required) and converts one argument called `name`;
// `obj` is null when the argument was not given. On failure a Python error
// is set and nullopt returned.
struct Text {
  using value_type = std::string;
  static constexpr const char* default_text = nullptr;
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
struct OptText {
  using value_type = std::optional<std::string>;
  static constexpr const char* default_text = "None";
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
template <bool Default>
struct Flag {
  using value_type = bool;
  static constexpr const char* default_text = Default ? "True" : "False";
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
// A flag that can only be passed by keyword; such parameters come last.
template <bool Default>
struct KeywordFlag : Flag<Default> {
  static constexpr bool keyword_only = true;
};
struct OptFlag {
  using value_type = std::optional<bool>;
  static constexpr const char* default_text = "None";
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
struct TextList {
  using value_type = std::vector<std::string>;
  static constexpr const char* default_text = nullptr;
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
struct U32 {
  using value_type = std::uint32_t;
  static constexpr const char* default_text = nullptr;
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
struct OptU32 {
  using value_type = std::optional<std::uint32_t>;
  static constexpr const char* default_text = "None";
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
struct OptI64 {
  using value_type = std::optional<std::int64_t>;
  static constexpr const char* default_text = "None";
  static std::optional<value_type> convert(PyObject* obj, const char* name);
};
// Any object, unexamined (a borrowed reference, valid during the call).
struct Ignored {
  using value_type = PyObject*;
  static constexpr const char* default_text = nullptr;
  static std::optional<value_type> convert(PyObject* obj, const char*) { return obj; }
};

struct Param {
  const char* name;
  bool required;
  // Given by name only; such parameters come last.
  bool keyword_only = false;
};

// A kind that sets `keyword_only = true` is passed by name only.
template <class Kind>
constexpr bool keyword_only_v = [] {
  if constexpr (requires { Kind::keyword_only; }) {
    return Kind::keyword_only;
  } else {
    return false;
  }
}();

// Places positional and keyword arguments into `slots` (one per parameter,
// null when absent). `qualname` is how errors name the callable, e.g.
// "Client.create()". Either `kwnames` (vectorcall) or `kwargs` (dict) is used.
bool bind(const char* qualname, const Param* params, std::size_t count, PyObject* const* args,
          Py_ssize_t nargs, PyObject* kwnames, PyObject* kwargs, PyObject** slots);

// Re-raises a pending TypeError as "argument '{name}': {message}".
void prefix_type_error(const char* name);

template <class... Kinds>
using Values = std::tuple<typename Kinds::value_type...>;

namespace detail {
template <class Kind>
bool convert_one(PyObject* obj, const char* name, typename Kind::value_type& out) {
  auto value = Kind::convert(obj, name);
  if (!value) {
    prefix_type_error(name);
    return false;
  }
  out = std::move(*value);
  return true;
}

template <class... Kinds, std::size_t... I>
std::optional<Values<Kinds...>> convert_all(const std::array<const char*, sizeof...(Kinds)>& names,
                                            PyObject** slots, std::index_sequence<I...>) {
  Values<Kinds...> out;
  // Parameter order; the first failure stops the conversion.
  if ((convert_one<Kinds>(slots[I], names[I], std::get<I>(out)) && ...)) return out;
  return std::nullopt;
}
}  // namespace detail

// Binds and converts a whole call: parse<Text, OptText>("Branch.exec_json()",
// {"command", "working_dir"}, ...). Call-shape errors come before any
// conversion, as with the interpreter's own functions.
template <class... Kinds>
std::optional<Values<Kinds...>> parse(const char* qualname,
                                      const std::array<const char*, sizeof...(Kinds)>& names,
                                      PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                      PyObject* kwargs = nullptr) {
  constexpr std::size_t n = sizeof...(Kinds);
  std::array<Param, n> params{};
  constexpr std::array<bool, n> required{(Kinds::default_text == nullptr)...};
  constexpr std::array<bool, n> keyword_only{keyword_only_v<Kinds>...};
  for (std::size_t i = 0; i < n; ++i) params[i] = Param{names[i], required[i], keyword_only[i]};
  std::array<PyObject*, n> slots{};
  if (!bind(qualname, params.data(), n, args, nargs, kwnames, kwargs, slots.data())) return std::nullopt;
  return detail::convert_all<Kinds...>(names, slots.data(), std::index_sequence_for<Kinds...>{});
}

}  // namespace vessa_sdk_py::args
