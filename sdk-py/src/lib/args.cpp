/*
 * Converts Python call arguments into C++ values for the module's methods. bind places positional
 * and keyword arguments into one slot per parameter and raises the interpreter's call-shape
 * TypeErrors before any conversion. Each kind's convert then reads one slot, sets a Python error
 * and returns nullopt on failure. Interpreter errors other than TypeError get an "argument
 * '{name}'" note from name_in_note. TypeErrors are left pending for prefix_type_error, which
 * convert_one in the header calls after each failed conversion.
 */
#include "args.hpp"

#include "pyref.hpp"
#include "python_objects.hpp"

#include <cstring>
#include <string_view>

namespace vessa_sdk_py::args {
namespace {

// Quoted type name as the interpreter shows it in messages: 'int'.
std::string type_name(PyObject* obj) {
  PyRef name{PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__")};
  const char* text = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  // A missing or non-text __name__ falls back to "?" after the error is cleared, so building a
  // type error's message never raises a second error.
  if (!text) {
    PyErr_Clear();
    return "?";
  }
  return text;
}

void type_error(PyObject* obj, const char* what) {
  // An int, for example, gives "'int' object cannot be converted to str".
  PyErr_Format(PyExc_TypeError, "'%s' object %s", type_name(obj).c_str(), what);
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as the interpreter lists names.
std::string name_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With exactly two names the joiner is " and ". With three or more, the last name gets ", and
    // ". So a, b, c gives 'a', 'b', and 'c': i=1 takes ", " and i=2 takes ", and ".
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// Adds the note "argument '{name}'" to a pending error that keeps the
// interpreter's class and text. TypeErrors are left to the prefix.
void name_in_note(const char* name) {
  // With nothing pending there is nothing to annotate. A pending TypeError is skipped because
  // prefix_type_error rewrites its text with the name instead.
  if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing makes value an exception instance before it is handed to _add_notes.
  PyErr_NormalizeException(&type, &value, &traceback);
  // The helper is imported once from vessa_sdk.errors and cached in python_objects(). If the
  // import or the lookup fails it stays null, and the next error tries again.
  PyObject*& add_notes = python_objects().add_notes;
  if (!add_notes) {
    PyRef errors{PyImport_ImportModule("vessa_sdk.errors")};
    if (errors) add_notes = PyObject_GetAttrString(errors.get(), "_add_notes");
  }
  PyRef note{PyUnicode_FromFormat("argument '%s'", name)};
  PyRef notes{note ? PyList_New(0) : nullptr};
  // Each step is checked, and any failure only skips the note; any error raised on the way is
  // cleared below.
  if (add_notes && notes && value && PyList_Append(notes.get(), note.get()) == 0) {
    PyRef done{PyObject_CallFunctionObjArgs(add_notes, value, notes.get(), nullptr)};
  }
  PyErr_Clear();  // without the note, the error itself still stands
  // PyErr_Restore takes back the three references fetched above, so the original error is pending
  // again unchanged.
  PyErr_Restore(type, value, traceback);
}

std::optional<std::string> utf8(PyObject* obj, const char* name) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) {  // e.g. a lone surrogate: UnicodeEncodeError passes unchanged
    name_in_note(name);
    return std::nullopt;
  }
  // The length from PyUnicode_AsUTF8AndSize is used, so embedded NUL characters are kept in the
  // string.
  return std::string(data, static_cast<std::size_t>(size));
}

bool is_numpy_bool(PyObject* obj) {
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  // A numpy boolean is recognised by its type's __module__ and name, without importing numpy.
  PyRef module{PyObject_GetAttrString(type, "__module__")};
  if (!module) {
    PyErr_Clear();
    return false;
  }
  const char* m = PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
  if (!m) {
    PyErr_Clear();
    return false;
  }
  // Only an exact "numpy" module matches, so a subclass defined in another module is refused.
  if (std::strcmp(m, "numpy") != 0) return false;
  std::string name = type_name(obj);
  // Both names a numpy boolean type can carry, bool_ and bool, are accepted.
  return name == "bool_" || name == "bool";
}

std::optional<long long> index_value(PyObject* obj, const char* name) {
  PyRef index{PyNumber_Index(obj)};  // TypeError "'str' object cannot be interpreted as an integer"
  if (!index) {
    name_in_note(name);  // whatever a custom __index__ raised
    return std::nullopt;
  }
  long long value = PyLong_AsLongLong(index.get());  // the interpreter's OverflowError beyond 64 bits
  // -1 is also a valid result, so only a pending error marks a failure.
  if (value == -1 && PyErr_Occurred()) {
    name_in_note(name);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string> Text::convert(PyObject* obj, const char* name) {
  // A subclass of str passes this check as well and is read as its text.
  if (!PyUnicode_Check(obj)) {
    type_error(obj, "cannot be converted to str");
    return std::nullopt;
  }
  return utf8(obj, name);
}

std::optional<std::optional<std::string>> OptText::convert(PyObject* obj, const char* name) {
  // A null obj (the argument was omitted) and None both give an empty inner optional. This is
  // distinct from the outer nullopt, which signals an error.
  if (!obj || obj == Py_None) return std::optional<std::string>{};
  auto text = Text::convert(obj, name);
  if (!text) return std::nullopt;
  return std::optional<std::string>{std::move(*text)};
}

namespace {
std::optional<bool> flag_value(PyObject* obj) {
  // Only True and False themselves pass here; an int such as 1 falls through to the TypeError.
  if (PyBool_Check(obj)) return obj == Py_True;
  if (is_numpy_bool(obj)) {
    int truth = PyObject_IsTrue(obj);
    // PyObject_IsTrue returns -1 with an error already set, so the error is passed on as is.
    if (truth < 0) return std::nullopt;
    return truth == 1;
  }
  type_error(obj, "cannot be converted to bool");
  return std::nullopt;
}
}  // namespace

template <bool Default>
std::optional<bool> Flag<Default>::convert(PyObject* obj, const char*) {
  if (!obj) return Default;  // an explicit None is refused like any non-bool
  return flag_value(obj);
}
// Explicit instantiations for both defaults, since convert is defined only in this file.
template struct Flag<true>;
template struct Flag<false>;

std::optional<std::optional<bool>> OptFlag::convert(PyObject* obj, const char*) {
  if (!obj || obj == Py_None) return std::optional<bool>{};
  auto value = flag_value(obj);
  if (!value) return std::nullopt;
  return std::optional<bool>{*value};
}

std::optional<std::vector<std::string>> TextList::convert(PyObject* obj, const char* name) {
  // A str is itself a sequence of str, so without this check "ls -l" would become a list of
  // one-character arguments.
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError,
                    "a str cannot be taken as a list of str; pass a list such as [\"ls\", \"-l\"]");
    return std::nullopt;
  }
  if (!PySequence_Check(obj)) {
    type_error(obj, "is not a sequence");
    return std::nullopt;
  }
  // PySequence_Size returns -1 with an error set when the object reports no length.
  Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) {
    name_in_note(name);
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(size));
  // The size is read once and items are fetched by index. Each item must be a str, converted as a
  // Text argument, and the first item that fails ends the whole conversion.
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyRef item{PySequence_GetItem(obj, i)};
    if (!item) {
      name_in_note(name);
      return std::nullopt;
    }
    // Items report under the list's own name, e.g. "argument 'command': 'int' object cannot be
    // converted to str".
    auto text = Text::convert(item.get(), name);
    if (!text) return std::nullopt;
    out.push_back(std::move(*text));
  }
  return out;
}

std::optional<std::uint32_t> U32::convert(PyObject* obj, const char* name) {
  auto value = index_value(obj, name);
  if (!value) return std::nullopt;
  // The range is checked on the 64-bit value, so -1 or 4294967296 raises an OverflowError naming
  // the argument. Values beyond 64 bits already failed inside index_value with the interpreter's
  // own error.
  if (*value < 0 || *value > 0xFFFFFFFFLL) {
    PyErr_Format(PyExc_OverflowError, "%s must be between 0 and 4294967295, got %lld", name, *value);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::optional<std::uint32_t>> OptU32::convert(PyObject* obj, const char* name) {
  if (!obj || obj == Py_None) return std::optional<std::uint32_t>{};
  auto value = U32::convert(obj, name);
  if (!value) return std::nullopt;
  return std::optional<std::uint32_t>{*value};
}

std::optional<std::optional<std::int64_t>> OptI64::convert(PyObject* obj, const char* name) {
  if (!obj || obj == Py_None) return std::optional<std::int64_t>{};
  auto value = index_value(obj, name);
  if (!value) return std::nullopt;
  // Any value PyLong_AsLongLong accepted is kept; larger values already failed in index_value.
  return std::optional<std::int64_t>{static_cast<std::int64_t>(*value)};
}

void prefix_type_error(const char* name) {
  // Any other pending error is left untouched, together with the note name_in_note may have added.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef t{type}, v{value}, tb{traceback};
  // The old error's text is taken before a new TypeError replaces it, so the message keeps the
  // interpreter's wording behind the prefix.
  PyRef text{v ? PyObject_Str(v.get()) : nullptr};
  const char* message = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
  // If the text cannot be read, the prefix is still raised, followed by an empty message.
  if (!message) {
    PyErr_Clear();
    message = "";
  }
  PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, message);
}

bool bind(const char* qualname, const Param* params, std::size_t count, PyObject* const* args,
          Py_ssize_t nargs, PyObject* kwnames, PyObject* kwargs, PyObject** slots) {
  std::size_t required = 0;
  // Only parameters that are not keyword-only are counted, since those come last and can never be
  // filled by position.
  std::size_t positional = 0;  // keyword-only parameters come last
  for (std::size_t i = 0; i < count; ++i) {
    if (params[i].keyword_only) continue;
    ++positional;
    required += params[i].required ? 1 : 0;
  }

  // With parameters a (required) and b (optional), three positional values give "... takes from 1
  // to 2 positional arguments but 3 were given".
  if (static_cast<std::size_t>(nargs) > positional) {
    const char* verb = nargs == 1 ? "was" : "were";
    if (required == positional) {
      PyErr_Format(PyExc_TypeError, "%s takes %zu positional argument%s but %zd %s given", qualname,
                   positional, positional == 1 ? "" : "s", nargs, verb);
    } else {
      PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given",
                   qualname, required, positional, nargs, verb);
    }
    return false;
  }
  // slots must arrive all null, as parse supplies them. Because nargs is at most positional, the
  // positional values land only in positional parameters.
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];

  // place matches one keyword to its parameter by exact name. A slot that is already filled, by
  // position or by an earlier keyword, raises the duplicate-value error.
  auto place = [&](PyObject* key, PyObject* value) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
    if (!data) {
      // A str key whose UTF-8 conversion failed keeps that error; only a key that is not a str
      // gets the "keywords must be strings" message.
      if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "%s keywords must be strings", qualname);
      return false;
    }
    // The whole name counts: "id\0x" is not "id".
    const std::string_view name(data, static_cast<std::size_t>(size));
    // Keyword-only parameters are matched here too, and this is the only way they are ever filled.
    for (std::size_t i = 0; i < count; ++i) {
      if (name != params[i].name) continue;
      if (slots[i]) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", qualname, params[i].name);
        return false;
      }
      slots[i] = value;
      return true;
    }
    // %U formats the key object itself, so the name shows exactly as the caller passed it.
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", qualname, key);
    return false;
  };

  // In a vectorcall, the keyword values follow the positional ones in args, in the same order as
  // the names in kwnames.
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      if (!place(PyTuple_GetItem(kwnames, i), args[nargs + i])) return false;
    }
  } else if (kwargs) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place(key, value)) return false;
    }
  }

  // All missing required parameters are gathered in parameter order, so one error names them all,
  // e.g. "missing 2 required positional arguments: 'a' and 'b'".
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < count; ++i) {
    if (params[i].required && !slots[i]) missing.push_back(params[i].name);
  }
  if (!missing.empty()) {
    PyErr_Format(PyExc_TypeError, "%s missing %zu required positional argument%s: %s", qualname,
                 missing.size(), missing.size() == 1 ? "" : "s", name_list(missing).c_str());
    return false;
  }
  // On success the slots hold borrowed references, null for every omitted parameter, and each
  // kind's convert turns a null into its default.
  return true;
}

}  // namespace vessa_sdk_py::args
