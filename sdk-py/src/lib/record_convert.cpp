// Records from decoded answers. Every converter fills its record's slots in
// the order of the type's field table (records.cpp).
#include "records.hpp"

#include "record_kinds.hpp"
#include "record_type.hpp"

#include "error.hpp"
#include "identity.hpp"
#include "native_classes.hpp"
#include "pyref.hpp"
#include "python_objects.hpp"

#include "vessa/uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vessa_sdk_py::records {
namespace {

namespace snapshot = vessa_rpc_types::types::vcs::snapshot;
namespace observability = vessa_rpc_types::types::vm::observability;
namespace filesystem = vessa_rpc_types::types::resource::filesystem;

// A str, failing with the `_json` methods' own error for text that is not UTF-8.
PyObject* text(std::string_view value) {
  // Bytes that are not UTF-8 fail with UnicodeDecodeError. Only that error is swapped for the JSON
  // error, and any other failure passes through unchanged.
  PyObject* s = PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
  if (s || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return s;
  PyErr_Clear();
  return error::json("string is not valid UTF-8");
}

// The member of the enum class `name` of vessa_sdk._status for `code`,
// looked up once into `members` (python_objects.hpp).
template <class Code, std::size_t N>
PyObject* status_member(std::array<PyObject*, N>& members, const char* name, Code code) {
  PyObject*& member = members[static_cast<std::size_t>(code)];  // the decoder admits only known codes
  if (!member) {
    // The import and the class call run only for the first record with this code. A failure leaves
    // the cache entry null, so the next record tries again.
    PyRef module{PyImport_ImportModule("vessa_sdk._status")};
    PyRef cls{module ? PyObject_GetAttrString(module.get(), name) : nullptr};
    // The class is called with the code's text from as_str, which selects the enum member with
    // that value.
    const std::string_view value = as_str(code);
    member = cls ? PyObject_CallFunction(cls.get(), "s#", value.data(), static_cast<Py_ssize_t>(value.size()))
                 : nullptr;
    if (!member) return nullptr;
  }
  // The cache keeps its own reference, and the caller receives a new one.
  Py_INCREF(member);
  return member;
}

PyObject* vm_status(vessa_rpc_types::types::vm::Status s) {
  return status_member(python_objects().vm_statuses, "VmStatus", s);
}
PyObject* snapshot_status(snapshot::Status s) {
  return status_member(python_objects().snapshot_statuses, "SnapshotStatus", s);
}

// Fills one record's slots in order; after the first failure it only
// releases what it was given.
class Builder {
 public:
  // If the allocation fails, the builder starts out failed: every later put only releases its
  // argument, and done returns nullptr.
  explicit Builder(Kind kind)
      : kind_(kind), record_(alloc(record_types()[static_cast<std::size_t>(kind)])), failed_(!record_) {}

  // put owns `owned` in every case. A null argument (a failed converter) or an earlier failure
  // releases it and marks the builder failed, so later steps add nothing.
  Builder& put(PyObject* owned) {
    if (failed_ || !owned) {
      Py_XDECREF(owned);
      failed_ = true;
      return *this;
    }
    // Slots fill strictly in call order, so each converter's chain of calls must match the type's
    // field table.
    slots(record_.get())[next_++] = owned;
    return *this;
  }
  // str, uuid, integer and count skip building their object once failed, so the first Python error
  // is not replaced. flag and none build theirs anyway, and put drops it.
  Builder& str(std::string_view value) { return failed_ ? *this : put(text(value)); }
  Builder& uuid(const vessa_base::Uuid& value) { return failed_ ? *this : put(id_text(value)); }
  // None is passed with a new reference of its own, because put steals one.
  Builder& none() { return put((Py_INCREF(Py_None), Py_None)); }
  Builder& flag(bool value) { return put(PyBool_FromLong(value)); }
  Builder& integer(std::int64_t value) { return failed_ ? *this : put(PyLong_FromLongLong(value)); }
  Builder& count(std::uint64_t value) { return failed_ ? *this : put(PyLong_FromUnsignedLongLong(value)); }
  // An empty optional still fills one slot, with None, so later fields keep their positions.
  Builder& opt_str(const std::optional<std::string>& value) { return value ? str(*value) : none(); }
  Builder& opt_uuid(const std::optional<vessa_base::Uuid>& value) { return value ? uuid(*value) : none(); }
  Builder& opt_integer(const std::optional<std::int64_t>& value) { return value ? integer(*value) : none(); }

  // The record, once every slot is filled; else nullptr with the error set.
  PyObject* done() {
    if (failed_) return nullptr;
    // A chain that filled fewer slots than field_count gives an internal error, for example six
    // puts against a table of seven fields.
    if (next_ != field_count(kind_)) return error::internal("a record was left incomplete");
    return record_.release();
  }

 private:
  Kind kind_;
  // Owns the record until done releases it, so a failed builder drops its reference to the partly
  // filled record.
  PyRef record_;
  std::size_t next_ = 0;
  bool failed_;
};

template <class T, class Convert>
PyObject* list_of(const std::vector<T>& items, Convert convert) {
  // An empty vector gives an empty list. PyList_SetItem steals each item; a failed conversion
  // returns early, and the PyRef drops the list along with the items already placed.
  PyRef list{PyList_New(static_cast<Py_ssize_t>(items.size()))};
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = convert(items[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Four slots: id, slug, display name and status, each as text.
PyObject* region(const vessa_rpc_types::types::network::Region& r) {
  return Builder(Kind::Region).uuid(r.id).str(r.slug).str(r.display_name).str(r.status).done();
}

// Seven slots. The status becomes a SnapshotStatus member, and memory_mib is widened to int64
// first.
PyObject* commit(const snapshot::Vm& s) {
  return Builder(Kind::Commit)
      .uuid(s.id).uuid(s.vm_id).opt_uuid(s.parent_id).put(snapshot_status(s.status))
      .integer(std::int64_t{s.memory_mib}).opt_str(s.manifest_key).integer(s.created_at_millis)
      .done();
}

PyObject* log_entry(const observability::LogEntry& e) {
  return Builder(Kind::LogEntry).integer(e.timestamp).uuid(e.vm_id).str(e.stream).str(e.message).done();
}

PyObject* secret(const observability::Secret& s) {
  return Builder(Kind::Secret).uuid(s.id).str(s.name).integer(s.created_at).integer(s.updated_at).done();
}

// size goes through count as an unsigned value, mode is widened to int64, and is_dir becomes a
// bool.
PyObject* fs_entry(const filesystem::VmFsEntry& e) {
  return Builder(Kind::FsEntry)
      .str(e.name).count(e.size).integer(std::int64_t{e.mode}).integer(e.mtime_ns).flag(e.is_dir)
      .done();
}

}  // namespace

PyObject* vm_info(const vm::Vm& v) {
  // Built across several statements because the region slot holds either a nested Region record or
  // None. A failed nested record reaches put as nullptr and fails the whole VmInfo.
  Builder b(Kind::VmInfo);
  b.uuid(v.id).str(v.name).str(v.image).put(vm_status(v.status));
  if (v.region) {
    b.put(region(*v.region));
  } else {
    b.none();
  }
  // The remaining fields follow the region slot in table order, and each optional one takes a slot
  // even when it is empty.
  return b.str(v.ipv6).opt_str(v.ipv4).opt_str(v.subdomain)
      .integer(std::int64_t{v.memory_mib}).integer(std::int64_t{v.cpu_cores}).flag(v.ephemeral)
      .opt_str(v.snapshot_key).opt_uuid(v.fork_parent_vm_id).opt_str(v.fork_base_lsn_ns).opt_str(v.attach_token)
      .opt_integer(v.started_at).opt_integer(v.stopped_at).opt_str(v.failure_reason)
      .integer(v.created_at).integer(v.updated_at).uuid(v.owner_id)
      .done();
}

PyObject* vm_infos(const std::vector<vm::Vm>& vms) { return list_of(vms, vm_info); }

PyObject* regions(const std::vector<vessa_rpc_types::types::network::Region>& rs) { return list_of(rs, region); }

// As the commit document of a stopped or snapshotted VM: both ids the VM's,
// its fork parent, snapshot key and update time, and the VM status.
PyObject* commit_of_vm(const vm::Response& response) {
  const vm::Vm& v = response.vm;
  // The slot order is commit's. The seventh slot, which is created_at_millis there, takes the VM's
  // updated_at here.
  return Builder(Kind::Commit)
      .uuid(v.id).uuid(v.id).opt_uuid(v.fork_parent_vm_id).put(vm_status(v.status))
      .integer(std::int64_t{v.memory_mib}).opt_str(v.snapshot_key).integer(v.updated_at)
      .done();
}

PyObject* commits(const std::vector<snapshot::Vm>& snapshots) { return list_of(snapshots, commit); }

PyObject* log_entries(const std::vector<observability::LogEntry>& entries) { return list_of(entries, log_entry); }

PyObject* secrets(const std::vector<observability::Secret>& items) { return list_of(items, secret); }

PyObject* fs_entries(const std::vector<filesystem::VmFsEntry>& entries) { return list_of(entries, fs_entry); }

// A file read is returned as str, so a file whose bytes are not UTF-8 fails with the JSON error
// from text.
PyObject* fs_text(const filesystem::VmFsReadResponse& response) { return text(response.text); }

// The written byte count is returned as a plain int, not as a record.
PyObject* fs_written(const filesystem::VmFsWriteResponse& response) {
  return PyLong_FromUnsignedLongLong(response.bytes_written);
}

PyObject* exec_result(const vessa_rpc_types::types::resource::exec::OpResult& r, bool check) {
  // The record is built even when the command failed, because it becomes CommandError's argument.
  PyRef result{Builder(Kind::ExecResult).integer(std::int64_t{r.exit_code}).str(r.stdout).str(r.stderr).done()};
  // Returned as is when check is false or the exit code is 0; for example, exit code 2 with check
  // set raises instead.
  if (!result || !check || r.exit_code == 0) return result.release();
  // If the import, the attribute lookup or the constructor call fails, that failure's error stays
  // set and nullptr is returned.
  PyRef errors{PyImport_ImportModule("vessa_sdk.errors")};
  PyRef cls{errors ? PyObject_GetAttrString(errors.get(), "CommandError") : nullptr};
  PyRef exc{cls ? PyObject_CallFunctionObjArgs(cls.get(), result.get(), nullptr) : nullptr};
  // The exception is raised with its own type, and nullptr tells the caller that an error is set.
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return nullptr;
}

}  // namespace vessa_sdk_py::records
