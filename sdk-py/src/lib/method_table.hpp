#pragma once
// One declaration per Python method of the four classes: its name, its
// parameters (each with the kind that converts it), the span of its call,
// its docstring and the function it runs. A class's table makes its
// PyMethodDef array (one trampoline per entry), each method's text signature
// and the name its argument errors carry; both extension modules build
// their classes from the same tables.
#include "args.hpp"
#include "call_limit.hpp"
#include "error.hpp"
#include "native_classes.hpp"
#include "outcome.hpp"
#include "python.hpp"
#include "tracing.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vessa_sdk_py::method_table {

// A method of a Client (the table's Object is ClientObject) or of one VM's
// handle (HandleObject). `Make` takes the Client's shared parts, then the
// VM's id for a handle, then the converted arguments in order.
// A `Make` that returns an Op calls the service: the call runs under a span
// named `span`, the RPC's method (Rpcs::One) or the call's own name
// (Rpcs::Several). One that returns a PyObject* sends nothing and answers at
// once: a new reference, or nullptr with an error set.
template <auto Make, class... Kinds>
struct Method {
  static constexpr std::size_t arity = sizeof...(Kinds);
  const char* name;
  std::array<const char*, arity> params{};
  const char* span = nullptr;
  tracing::Rpcs rpcs = tracing::Rpcs::One;
  // The text under the signature line, which is made from `name` and `params`.
  const char* doc = nullptr;
};

template <class Object, class... Methods>
struct Table {
  using object_type = Object;
  const char* class_name;  // as argument errors name the class: "Branch.exec_json()"
  std::tuple<Methods...> methods;
};

template <class Object, class... Methods>
constexpr Table<Object, Methods...> table(const char* class_name, Methods... methods) {
  return {class_name, {methods...}};
}

namespace detail {

// A METH_FASTCALL | METH_KEYWORDS function as the PyCFunction slot expects.
template <auto F>
PyCFunction fastcall() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

template <auto Make, class Object, class... Values>
decltype(auto) invoke(const Object& self, const Shared& shared, Values&&... values) {
  if constexpr (std::is_same_v<Object, HandleObject>) {
    return Make(shared, self.id, std::forward<Values>(values)...);
  } else {
    return Make(shared, std::forward<Values>(values)...);
  }
}

template <class Object, auto Make, class... Kinds, class... Values>
PyObject* answer_with_shared(const Method<Make, Kinds...>& method, const Object& self, const CallLimit& timeout,
                             Values&&... values) {
  using Result = decltype(invoke<Make>(self, self.shared, std::forward<Values>(values)...));
  if constexpr (std::is_same_v<Result, Op>) {
    return run(
        self.shared, method.span,
        [&](const Shared& view) { return invoke<Make>(self, view, std::forward<Values>(values)...); },
        method.rpcs, timeout);
  } else {
    static_assert(std::is_same_v<Result, PyObject*>, "a method returns an Op or a PyObject*");
    return invoke<Make>(self, self.shared, std::forward<Values>(values)...);
  }
}

template <class Object, auto Make, class... Kinds, class... Values>
PyObject* answer(const Method<Make, Kinds...>& method, PyObject* self_obj, const CallLimit& timeout,
                 Values&&... values) {
  const Object& self = native<Object>(self_obj);
  // A Client method that needs the object itself (__enter__ returns it).
  if constexpr (std::is_invocable_r_v<PyObject*, decltype(Make), PyObject*, const Shared&, Values&&...>) {
    return Make(self_obj, self.shared, std::forward<Values>(values)...);
  } else {
    return answer_with_shared<Object>(method, self, timeout, std::forward<Values>(values)...);
  }
}

// Whether the last parameter is the call's own time limit (call_limit.hpp),
// which goes to run() rather than to `Make`.
template <class... Kinds>
constexpr bool ends_with_timeout = [] {
  if constexpr (sizeof...(Kinds) == 0) {
    return false;
  } else {
    using Last = std::tuple_element_t<sizeof...(Kinds) - 1, std::tuple<Kinds...>>;
    return std::is_same_v<Last, args::Timeout>;
  }
}();

template <auto Make, class... Kinds>
auto parse(const Method<Make, Kinds...>& method, const char* qualname, PyObject* const* args, Py_ssize_t nargs,
           PyObject* kwnames) {
  return args::parse<Kinds...>(qualname, method.params, args, nargs, kwnames);
}

template <auto Make, class... Kinds>
std::string docstring(const Method<Make, Kinds...>& method) {
  constexpr std::array<const char*, sizeof...(Kinds)> defaults{Kinds::default_text...};
  constexpr std::array<bool, sizeof...(Kinds)> keyword_only{args::keyword_only_v<Kinds>...};
  std::string text = std::string(method.name) + "($self";
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    if (keyword_only[i] && (i == 0 || !keyword_only[i - 1])) text += ", *";
    text += ", ";
    text += method.params[i];
    if (defaults[i]) text += std::string("=") + defaults[i];
  }
  return text + ")\n--\n\n" + method.doc;
}

// The texts made from table `T`; written once, by defs<T>(), under the
// interpreter lock while a module is imported, and only read afterwards.
template <const auto& T>
struct Made {
  static constexpr std::size_t size = std::tuple_size_v<decltype(T.methods)>;
  static inline std::array<std::string, size> qualnames{};
  static inline std::array<std::string, size> docs{};
  static inline std::array<PyMethodDef, size + 1> defs{};
};

template <const auto& T, std::size_t I>
PyObject* without_args(PyObject* self, PyObject*) {
  using Object = typename std::remove_cvref_t<decltype(T)>::object_type;
  return error::guard([&] { return answer<Object>(std::get<I>(T.methods), self, CallLimit{}); });
}

template <class Object, auto Make, class... Kinds, class Values>
PyObject* answer_parsed(const Method<Make, Kinds...>& method, PyObject* self, Values& values) {
  if constexpr (ends_with_timeout<Kinds...>) {
    constexpr std::size_t n = sizeof...(Kinds) - 1;
    return [&]<std::size_t... J>(std::index_sequence<J...>) {
      return answer<Object>(method, self, std::get<n>(values), std::move(std::get<J>(values))...);
    }(std::make_index_sequence<n>{});
  } else {
    return std::apply([&](auto&... v) { return answer<Object>(method, self, CallLimit{}, std::move(v)...); },
                      values);
  }
}

template <const auto& T, std::size_t I>
PyObject* with_args(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Object = typename std::remove_cvref_t<decltype(T)>::object_type;
  return error::guard([&]() -> PyObject* {
    const auto& method = std::get<I>(T.methods);
    auto parsed = parse(method, Made<T>::qualnames[I].c_str(), args, nargs, kwnames);
    if (!parsed) return nullptr;
    return answer_parsed<Object>(method, self, *parsed);
  });
}

template <const auto& T, std::size_t I>
void make_def() {
  const auto& method = std::get<I>(T.methods);
  using Entry = std::remove_cvref_t<decltype(method)>;
  Made<T>::qualnames[I] = std::string(T.class_name) + "." + method.name + "()";
  Made<T>::docs[I] = docstring(method);
  const char* doc = Made<T>::docs[I].c_str();
  // No parameters: the interpreter's own METH_NOARGS refuses any argument.
  if constexpr (Entry::arity == 0) {
    Made<T>::defs[I] = PyMethodDef{method.name, without_args<T, I>, METH_NOARGS, doc};
  } else {
    Made<T>::defs[I] = PyMethodDef{method.name, fastcall<with_args<T, I>>(), METH_FASTCALL | METH_KEYWORDS, doc};
  }
}

template <const auto& T, std::size_t... I>
PyMethodDef* make_defs(std::index_sequence<I...>) {
  (make_def<T, I>(), ...);
  Made<T>::defs[sizeof...(I)] = PyMethodDef{nullptr, nullptr, 0, nullptr};
  return Made<T>::defs.data();
}

}  // namespace detail

// The PyMethodDef array of table `T`, for Py_tp_methods; made on the first
// call (types are made under the interpreter lock), the same array after.
template <const auto& T>
PyMethodDef* defs() {
  static PyMethodDef* const made = detail::make_defs<T>(std::make_index_sequence<detail::Made<T>::size>{});
  return made;
}

}  // namespace vessa_sdk_py::method_table
