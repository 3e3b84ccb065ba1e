/*
 * Builds immutable Python record types that all share one layout: the object header, then one
 * object slot per field of a RecordDef. make_record_type adds an entry to g_registry with the
 * interned field names and the member and getset tables, then creates the type with the generic
 * slots below. Each slot finds its entry again by the object's exact type and works over that
 * entry's field table, so one set of functions serves every record type. Records come from Python
 * through record_new, also when unpickling through __reduce__, or from C++ through alloc, which
 * leaves the caller to fill every slot.
 */
#include "record_type.hpp"

#include "heap_type.hpp"
#include "pyref.hpp"

#include "structmember.h"

#include <cstddef>
#include <deque>
#include <vector>

namespace vessa_sdk_py::records {
namespace {

// Stands for the object header alone, so sizeof(Head) is where the first field slot starts; it
// must match the Head inside slots().
struct Head {
  PyObject_HEAD
};

// What the generic slots need of one record type. Filled by the import of
// _vessa_sdk, under the interpreter lock, and never changed afterwards.
struct Registered {
  PyTypeObject* type = nullptr;
  const RecordDef* def = nullptr;
  std::vector<PyObject*> keys;  // interned field names, for to_dict and keywords
  std::vector<PyMemberDef> members;
  std::vector<PyGetSetDef> getset;
};
// A deque, because emplace_back leaves existing entries where they are, and Python keeps pointers
// into each entry's members and getset arrays for the life of the type.
std::deque<Registered> g_registry;

// A linear search by exact type; the generic slots call it on every use.
const Registered& registered(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  for (const Registered& r : g_registry) {
    if (r.type == type) return r;
  }
  return g_registry.front();  // unreachable: the slots are only installed on registered types
}

std::size_t count(const Registered& r) { return r.def->fields.size(); }

// Slots are released with XDECREF because a record_new that fails partway is deallocated with its
// later slots still null.
void record_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject** s = slots(self);
  for (std::size_t i = 0, n = count(registered(self)); i < n; ++i) Py_XDECREF(s[i]);
  // Frees through the type's own tp_free slot, and only then drops the instance's reference to its
  // heap type, so the type stays alive until the memory is gone.
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// Record(field, ...): positional in field order, or by name. The values are
// taken as given, as unpickling hands back what the record held.
PyObject* record_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const Registered* reg = nullptr;
  for (const Registered& r : g_registry) {
    if (r.type == type) reg = &r;
  }
  if (!reg) return PyErr_Format(PyExc_TypeError, "cannot create records of this type");
  const Py_ssize_t n = static_cast<Py_ssize_t>(count(*reg));
  const Py_ssize_t given = PyTuple_Size(args);
  if (given > n) return PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%zd given)", reg->def->name, n, given);
  PyRef self{alloc(type)};
  if (!self) return nullptr;
  PyObject** s = slots(self.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* value = i < given ? PyTuple_GetItem(args, i) : nullptr;
    // A missing key gives null with no error set; an error here comes only from hashing or
    // comparing the key.
    PyObject* named = kwargs ? PyDict_GetItemWithError(kwargs, reg->keys[i]) : nullptr;
    if (!named && PyErr_Occurred()) return nullptr;
    if (value && named) {
      return PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", reg->def->name,
                          reg->def->fields[i].name);
    }
    if (!value) value = named;
    if (!value) {
      return PyErr_Format(PyExc_TypeError, "%s() missing argument '%s'", reg->def->name, reg->def->fields[i].name);
    }
    // Both sources give borrowed references, so the slot takes its own.
    Py_INCREF(value);
    s[i] = value;
  }
  if (kwargs && PyDict_Size(kwargs) + given > n) {
    return PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument", reg->def->name);
  }
  return self.release();
}

// Builds a new tuple of the fields in slot order. PyTuple_SetItem steals the extra reference taken
// just before it, so the record keeps its own.
PyObject* fields_tuple(PyObject* self) {
  const std::size_t n = count(registered(self));
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(n));
  if (!t) return nullptr;
  PyObject** s = slots(self);
  for (std::size_t i = 0; i < n; ++i) {
    Py_INCREF(s[i]);
    PyTuple_SetItem(t, static_cast<Py_ssize_t>(i), s[i]);
  }
  return t;
}

// Only == and != between records of exactly the same type are handled. Anything else returns
// NotImplemented, so Python falls back to its default comparison.
PyObject* record_richcompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || Py_TYPE(self) != Py_TYPE(other)) Py_RETURN_NOTIMPLEMENTED;
  PyObject** a = slots(self);
  PyObject** b = slots(other);
  bool equal = true;
  // Stops at the first field that differs; an exception from a field's __eq__ ends the comparison
  // with that error.
  for (std::size_t i = 0, n = count(registered(self)); i < n && equal; ++i) {
    const int r = PyObject_RichCompareBool(a[i], b[i], Py_EQ);
    if (r < 0) return nullptr;
    equal = r == 1;
  }
  // Inverts the result for !=: for example, equal is false and op is Py_NE, so false == false
  // gives True.
  return PyBool_FromLong(equal == (op == Py_EQ));
}

// Hashes the tuple of the fields, so equal records hash alike; a field that cannot be hashed makes
// this return -1 with its error set.
Py_hash_t record_hash(PyObject* self) {
  PyRef t{fields_tuple(self)};
  return t ? PyObject_Hash(t.get()) : -1;
}

// Type(name=value, ...) with credentials left out and enum members shown
// as their plain str.
PyObject* record_repr(PyObject* self) {
  const Registered& reg = registered(self);
  PyRef parts{PyList_New(0)};
  if (!parts) return nullptr;
  PyObject** s = slots(self);
  for (std::size_t i = 0; i < count(reg); ++i) {
    const Field& f = reg.def->fields[i];
    if (f.kind == FieldKind::Hidden) continue;
    // Converts an Enum field that is a str subclass to an exact str, so %R shows the plain string
    // and not the enum member's repr. Otherwise the value gets an extra reference, so `shown` owns
    // a reference either way.
    PyRef shown{f.kind == FieldKind::Enum && PyUnicode_Check(s[i]) ? PyUnicode_FromObject(s[i]) : (Py_INCREF(s[i]), s[i])};
    PyRef part{shown ? PyUnicode_FromFormat("%s=%R", f.name, shown.get()) : nullptr};
    if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
  }
  PyRef separator{PyUnicode_FromString(", ")};
  PyRef body{separator ? PyUnicode_Join(separator.get(), parts.get()) : nullptr};
  return body ? PyUnicode_FromFormat("%s(%U)", reg.def->name, body.get()) : nullptr;
}

// Returns (type, fields), so unpickling calls the type with every field positionally, and
// record_new stores them as given.
PyObject* record_reduce(PyObject* self, PyObject*) {
  PyRef args{fields_tuple(self)};
  if (!args) return nullptr;
  return Py_BuildValue("(OO)", reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get());
}

// Keys are the interned field names. Hidden fields are included here, unlike in the repr. A nested
// record becomes its own to_dict(), which repeats to any depth, and None stays None.
PyObject* record_to_dict(PyObject* self, PyObject*) {
  const Registered& reg = registered(self);
  PyRef d{PyDict_New()};
  if (!d) return nullptr;
  PyObject** s = slots(self);
  for (std::size_t i = 0; i < count(reg); ++i) {
    PyObject* v = s[i];
    PyRef value;
    switch (reg.def->fields[i].kind) {
      case FieldKind::Enum:
        value = PyRef{PyUnicode_Check(v) ? PyUnicode_FromObject(v) : (Py_INCREF(v), v)};
        break;
      case FieldKind::Record:
        value = PyRef{v == Py_None ? (Py_INCREF(v), v) : PyObject_CallMethod(v, "to_dict", nullptr)};
        break;
      default:
        Py_INCREF(v);
        value = PyRef{v};
    }
    if (!value || PyDict_SetItem(d.get(), reg.keys[i], value.get()) < 0) return nullptr;
  }
  return d.release();
}

// The UTC datetime of a stamp, exact to the microsecond (finer parts are
// dropped; the integer field keeps them).
PyObject* stamp_get(PyObject* self, void* closure) {
  const auto& stamp = *static_cast<const Stamp*>(closure);
  PyObject* raw = slots(self)[stamp.field];
  if (raw == Py_None) Py_RETURN_NONE;
  const long long value = PyLong_AsLongLong(raw);
  if (value == -1 && PyErr_Occurred()) return nullptr;
  // Kept for the life of the process; made under the interpreter lock.
  static PyObject* timedelta = nullptr;
  static PyObject* epoch = nullptr;
  // The epoch and timedelta are stored only after every step succeeds, so a failed import is tried
  // again on the next access.
  if (!epoch) {
    PyRef datetime{PyImport_ImportModule("datetime")};
    if (!datetime) return nullptr;
    PyRef utc{PyObject_GetAttrString(datetime.get(), "timezone")};
    PyRef utc_value{utc ? PyObject_GetAttrString(utc.get(), "utc") : nullptr};
    PyRef cls{utc_value ? PyObject_GetAttrString(datetime.get(), "datetime") : nullptr};
    PyRef delta{cls ? PyObject_GetAttrString(datetime.get(), "timedelta") : nullptr};
    PyRef start{delta ? PyObject_CallFunction(cls.get(), "iiiiiiiO", 1970, 1, 1, 0, 0, 0, 0, utc_value.get())
                      : nullptr};
    if (!start) return nullptr;
    timedelta = delta.release();
    epoch = start.release();
  }
  // C++ division truncates toward zero, so a negative remainder is moved up by one second. With
  // per_second 1000 and value -1500: seconds is -1 and rest is -500, which becomes rest 500 and
  // seconds -2, that is 1.5 s before the epoch.
  long long seconds = value / stamp.per_second;
  long long rest = value % stamp.per_second;
  if (rest < 0) {
    rest += stamp.per_second;
    --seconds;
  }
  constexpr long long kMicros = 1'000'000;
  // Scales the remainder to microseconds. With milliseconds, rest 250 gives 250000. With
  // nanoseconds, rest 123456789 gives 123456, and the last digits are dropped.
  const long long micros =
      stamp.per_second <= kMicros ? rest * (kMicros / stamp.per_second) : rest / (stamp.per_second / kMicros);
  // timedelta(days=0, seconds, microseconds); adding it to the UTC epoch gives an aware UTC
  // datetime.
  PyRef offset{PyObject_CallFunction(timedelta, "iLL", 0, seconds, micros)};
  return offset ? PyNumber_Add(epoch, offset.get()) : nullptr;
}

// One method table serves every record type; to_dict and __reduce__ find the fields through the
// registry.
PyMethodDef g_methods[] = {
    {"to_dict", record_to_dict, METH_NOARGS,
     "to_dict($self)\n--\n\n"
     "The JSON document of the same call's `_json` method, as json.loads gives it.\n"},
    {"__reduce__", record_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Calls the type's tp_alloc with no extra items; the record size is fixed by the type's basicsize.
PyObject* alloc(PyTypeObject* type) {
  return reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc))(type, 0);
}

PyTypeObject* make_record_type(const RecordDef& def) {
  Registered& reg = g_registry.emplace_back();
  reg.def = &def;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    PyObject* key = PyUnicode_InternFromString(def.fields[i].name);
    if (!key) return nullptr;
    reg.keys.push_back(key);
    // Each field is a read-only member at the offset slots() uses. T_OBJECT_EX raises
    // AttributeError for a null slot instead of returning None.
    reg.members.push_back(PyMemberDef{def.fields[i].name, T_OBJECT_EX,
                                      static_cast<Py_ssize_t>(sizeof(Head) + i * sizeof(PyObject*)), READONLY,
                                      nullptr});
  }
  // The zeroed entries at the ends of both tables mark where Python stops reading them.
  reg.members.push_back(PyMemberDef{});
  for (const Stamp& stamp : def.stamps) {
    // The const_cast only fits the void* closure; stamp_get reads the Stamp through a const
    // pointer.
    reg.getset.push_back(PyGetSetDef{stamp.name, stamp_get, nullptr, stamp.doc, const_cast<Stamp*>(&stamp)});
  }
  reg.getset.push_back(PyGetSetDef{});
  PyType_Slot type_slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(record_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(record_dealloc)},
      {Py_tp_richcompare, reinterpret_cast<void*>(record_richcompare)},
      {Py_tp_hash, reinterpret_cast<void*>(record_hash)},
      {Py_tp_repr, reinterpret_cast<void*>(record_repr)},
      {Py_tp_methods, g_methods},
      {Py_tp_members, reg.members.data()},
      {Py_tp_getset, reg.getset.data()},
      {Py_tp_doc, const_cast<char*>(def.doc)},
      {0, nullptr},
  };
  // The instance size is the header plus one pointer per field, the same layout that slots() and
  // the member offsets assume.
  reg.type = make_type(def.name, static_cast<int>(sizeof(Head) + def.fields.size() * sizeof(PyObject*)),
                       type_slots);
  return reg.type;
}

}  // namespace vessa_sdk_py::records
