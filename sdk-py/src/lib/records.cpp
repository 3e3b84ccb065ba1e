// The record types: their fields, in the order the converters fill them.
#include "records.hpp"

#include "record_kinds.hpp"
#include "record_type.hpp"

#include "module_setup.hpp"
#include "pyref.hpp"

#include <array>

namespace vessa_sdk_py::records {
namespace {

using enum FieldKind;

// Units per second for Stamp.per_second: millisecond and nanosecond counts.
constexpr std::int64_t kMillis = 1'000;
constexpr std::int64_t kNanos = 1'000'000'000;

constexpr Field kRegion[] = {{"id", Plain}, {"slug", Plain}, {"display_name", Plain}, {"status", Plain}};

// The order here is the slot order, which the converters fill by position and which positional
// construction and pickling follow. The stamp tables below refer to fields by index in this order,
// so inserting a field shifts them.
constexpr Field kVmInfo[] = {
    {"id", Plain},          {"name", Plain},         {"image", Plain},        {"status", Enum},
    {"region", Record},     {"ipv6", Plain},         {"ipv4", Plain},         {"subdomain", Plain},
    {"memory_mib", Plain},  {"cpu_cores", Plain},    {"ephemeral", Plain},    {"snapshot_key", Plain},
    {"fork_parent_vm_id", Plain}, {"fork_base_lsn_ns", Plain}, {"attach_token", Hidden},
    {"started_at", Plain},  {"stopped_at", Plain},   {"failure_reason", Plain}, {"created_at", Plain},
    {"updated_at", Plain},  {"owner_id", Plain},
};
// Indices into kVmInfo: 18 is created_at, 19 updated_at, 15 started_at and 16 stopped_at.
constexpr Stamp kVmInfoStamps[] = {
    {"created", 18, kMillis, "created_at as a UTC datetime (the integer counts milliseconds)."},
    {"updated", 19, kMillis, "updated_at as a UTC datetime (the integer counts milliseconds)."},
    {"started", 15, kMillis, "started_at as a UTC datetime, or None."},
    {"stopped", 16, kMillis, "stopped_at as a UTC datetime, or None."},
};

constexpr Field kCommit[] = {{"id", Plain},     {"branch_id", Plain},    {"parent_id", Plain},
                             {"status", Enum},  {"memory_mib", Plain},   {"manifest_key", Plain},
                             {"created_at_millis", Plain}};
// Index 6 is created_at_millis, the last field of kCommit.
constexpr Stamp kCommitStamps[] = {{"created", 6, kMillis, "created_at_millis as a UTC datetime."}};

constexpr Field kExecResult[] = {{"exit_code", Plain}, {"stdout", Plain}, {"stderr", Plain}};

constexpr Field kLogEntry[] = {{"timestamp", Plain}, {"vm_id", Plain}, {"stream", Plain}, {"message", Plain}};
// Index 0 is timestamp.
constexpr Stamp kLogEntryStamps[] = {{"time", 0, kMillis, "timestamp as a UTC datetime (the integer counts milliseconds)."}};

constexpr Field kSecret[] = {{"id", Plain}, {"name", Plain}, {"created_at", Plain}, {"updated_at", Plain}};
// Indices 2 and 3 are created_at and updated_at.
constexpr Stamp kSecretStamps[] = {
    {"created", 2, kMillis, "created_at as a UTC datetime (the integer counts milliseconds)."},
    {"updated", 3, kMillis, "updated_at as a UTC datetime (the integer counts milliseconds)."},
};

constexpr Field kFsEntry[] = {{"name", Plain}, {"size", Plain}, {"mode", Plain}, {"mtime_ns", Plain}, {"is_dir", Plain}};
// Index 3 is mtime_ns, counted in nanoseconds, so stamp_get truncates it to microseconds.
constexpr Stamp kFsEntryStamps[] = {{"mtime", 3, kNanos, "mtime_ns as a UTC datetime, to the microsecond."}};

// In the order of `Kind`.
const std::array<RecordDef, kKinds> kDefs = {{
    {"Region", "A region where VMs run (Client.regions, VmInfo.region).", kRegion, {}},
    {"VmInfo", "One VM's state (Branch.info, Client.branches). Its repr leaves out the attach_token.",
     kVmInfo, kVmInfoStamps},
    {"Commit", "A snapshot (Branch.log), or the VM just stopped or snapshotted (Branch.pause, Branch.commit).",
     kCommit, kCommitStamps},
    {"ExecResult", "A command's exit code and output (Branch.exec).", kExecResult, {}},
    {"LogEntry", "One line of a VM's log (Branch.logs).", kLogEntry, kLogEntryStamps},
    {"Secret", "One secret, without its value (SecretsHandle.list).", kSecret, kSecretStamps},
    {"FsEntry", "One directory entry (FsHandle.list); mode is the mode bits.", kFsEntry, kFsEntryStamps},
}};

}  // namespace

// A function-local static, zero-initialised, so every entry stays null until make_types or
// import_types fills it.
std::array<PyTypeObject*, kKinds>& record_types() {
  static std::array<PyTypeObject*, kKinds> t{};
  return t;
}

// Indexes kDefs by the value of Kind, so kDefs must stay in the order of the Kind enum.
std::size_t field_count(Kind kind) { return kDefs[static_cast<std::size_t>(kind)].fields.size(); }

// Fills record_types in Kind order. A failure returns false at once and leaves the later entries
// null.
bool make_types(PyObject* module) {
  for (std::size_t i = 0; i < kKinds; ++i) {
    PyTypeObject* type = make_record_type(kDefs[i]);
    if (!add_type(module, kDefs[i].name, type)) return false;
    record_types()[i] = type;
  }
  return true;
}

// Takes the types _vessa_sdk already made, so both modules hand out records of the same classes.
bool import_types() {
  PyRef sync{PyImport_ImportModule("vessa_sdk._vessa_sdk")};
  if (!sync) return false;
  for (std::size_t i = 0; i < kKinds; ++i) {
    PyObject* type = PyObject_GetAttrString(sync.get(), kDefs[i].name);
    if (!type) return false;
    // The new reference from GetAttr is never released; the module reference in `sync` is dropped
    // on return.
    record_types()[i] = reinterpret_cast<PyTypeObject*>(type);  // kept for the life of the process
  }
  return true;
}

}  // namespace vessa_sdk_py::records
