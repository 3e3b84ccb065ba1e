#pragma once
// Immutable result records (VmInfo, Commit, ...): one native layout for all
// of them, a row of object slots after the header, described by a field
// table per type. Equality, hashing, repr, pickling and to_dict() are generic
// over that table; each type only names its fields.
#include "python.hpp"

#include <cstdint>
#include <span>

namespace vessa_sdk_py::records {

enum class FieldKind : std::uint8_t {
  Plain,   // str, int, bool or None, as the document has it
  Enum,    // a str enum member; the document holds its plain str
  Record,  // a nested record or None; the document holds its to_dict()
  Hidden,  // a credential: in the document, never in a repr
};

struct Field {
  const char* name;
  FieldKind kind;
};

// A datetime property computed from the integer field `field` counted in
// 1/`per_second` seconds since the Unix epoch (None when the field is None).
struct Stamp {
  const char* name;
  int field;
  std::int64_t per_second;
  const char* doc;
};

struct RecordDef {
  const char* name;
  const char* doc;
  std::span<const Field> fields;
  std::span<const Stamp> stamps;
};

// Makes the type of `def`, a class of the module being imported (see
// make_type), not subclassable. `def` must outlive the process.
PyTypeObject* make_record_type(const RecordDef& def);

// A new, uninitialised record of `type`, whose slots the caller fills with
// `set` before handing it out: every slot, each once, with a new reference.
PyObject* alloc(PyTypeObject* type);
inline PyObject** slots(PyObject* record) {
  struct Head {
    PyObject_HEAD
  };
  return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(record) + sizeof(Head));
}

}  // namespace vessa_sdk_py::records
