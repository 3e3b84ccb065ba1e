// Branch: one VM of a Client, its calls and their method table.
#include "error.hpp"
#include "heap_type.hpp"
#include "identity.hpp"
#include "method_table.hpp"
#include "native_classes.hpp"
#include "records.hpp"

#include "vessa_sdk_py/json/branch.hpp"
#include "vessa_sdk_py/json/commit.hpp"
#include "vessa_sdk_py/json/exec.hpp"
#include "vessa_sdk_py/json/observability.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vessa_sdk_py {
namespace {

using vessa_base::Uuid;
using vessa_sdk::SdkResult;

// stop_vm and snapshot_vm answer with the VM record; both render it as a commit.
std::expected<std::string, json::JsonError> commit_of(const vessa_rpc_types::types::vm::Response& response) {
  // commit_from_vm fills every commit key from the VM record, so the resulting document's id is
  // the VM's own id rather than that of a separate snapshot.
  return json::commit_from_vm(response.vm);
}

// The reply of get_existing_vm goes to json::branch, the 21-key branch object. info makes the same
// call but builds the reply through records::vm_info.
Op get_json(const Shared& shared, Uuid id) { return rendered(shared.client->get_existing_vm(id), json::branch); }

// Looks at once, then every `interval`, until the VM runs, fails or `limit` passed.
Op wait_until_ready(const Shared& shared, Uuid id, std::chrono::nanoseconds limit, std::chrono::nanoseconds interval) {
  // limit and interval are the values that the ReadyLimit and ReadyInterval kinds in the method
  // table produce. The call yields no document, only success or failure, so it goes through action
  // rather than rendered.
  return action(shared.client->poll_vm_ready(id, vessa_sdk::ReadyWait{limit, interval, true}));
}

// Like wait_until_ready, this yields no document. The docstring promises None even when the
// service reports that nothing was deleted.
Op delete_vm(const Shared& shared, Uuid id) { return action(shared.client->delete_vm(id)); }

// Stopping answers with the VM record, which commit_of renders as a commit document. pause makes
// the same stop_vm call and builds a Commit object from the reply.
Op pause_json(const Shared& shared, Uuid id) { return rendered(shared.client->stop_vm(id), commit_of); }

// The same path as pause_json on snapshot_vm. The reply is again the VM record, so the commit's id
// is the VM's and not a snapshot's; log_json lists the snapshots themselves.
Op commit_json(const Shared& shared, Uuid id) { return rendered(shared.client->snapshot_vm(id), commit_of); }

using ExecResult = vessa_rpc_types::types::resource::exec::OpResult;
namespace observability = vessa_rpc_types::types::vm::observability;

// The exec_vm and vm_logs calls, which the `_json` and the object methods share.
asio::awaitable<SdkResult<ExecResult>> exec_call(const Shared& shared, Uuid id, std::vector<std::string> command,
                                                 std::optional<std::string> working_dir) {
  // The request is filled field by field, and command and working_dir are moved in because each
  // call owns its copies of them.
  vessa_rpc_types::types::resource::exec::VmRequest request;
  request.vm_id = id;
  request.command = std::move(command);
  request.working_dir = std::move(working_dir);
  // The awaitable from exec_vm is returned as is, so the caller chooses whether its result becomes
  // a JSON document or a Python object.
  return shared.client->exec_vm(std::move(request));
}

asio::awaitable<SdkResult<std::vector<observability::LogEntry>>> logs_call(const Shared& shared, Uuid id,
                                                                           std::uint32_t limit,
                                                                           std::optional<std::int64_t> since,
                                                                           std::optional<std::string> stream) {
  // limit is the converted U32 argument, while since and stream stay empty in the request when the
  // caller passed None or left them out.
  observability::LogsRequest request;
  request.vm_id = id;
  request.limit = limit;
  request.since = since;
  request.stream = std::move(stream);
  return shared.client->vm_logs(std::move(request));
}

// Shares exec_call with exec, but renders through json::exec with no check, so a non-zero exit
// code is still returned as an ordinary document.
Op exec_json(const Shared& shared, Uuid id, std::vector<std::string> command, std::optional<std::string> working_dir) {
  return rendered(exec_call(shared, id, std::move(command), std::move(working_dir)), json::exec);
}

// Despite its name this lists snapshots, not log lines: list_vm_snapshots rendered as an array of
// commit documents. logs_json is the method that reads log entries.
Op log_json(const Shared& shared, Uuid id) { return rendered(shared.client->list_vm_snapshots(id), json::commits); }

Op logs_json(const Shared& shared, Uuid id, std::uint32_t limit, std::optional<std::int64_t> since,
             std::optional<std::string> stream) {
  // The same logs_call as logs, rendered as an array of log objects, each carrying message,
  // stream, timestamp and vm_id.
  return rendered(logs_call(shared, id, limit, since, std::move(stream)), json::logs);
}

// The object methods use built with a records builder in place of a json renderer, on the same
// client calls as their `_json` twins.
Op info(const Shared& shared, Uuid id) { return built(shared.client->get_existing_vm(id), records::vm_info); }

// records::commit_of_vm plays the part that commit_of plays for pause_json, turning the stop_vm
// reply into a Commit.
Op pause(const Shared& shared, Uuid id) { return built(shared.client->stop_vm(id), records::commit_of_vm); }

// The same snapshot_vm call as commit_json, built into a Commit whose id is the VM's.
Op commit(const Shared& shared, Uuid id) { return built(shared.client->snapshot_vm(id), records::commit_of_vm); }

Op exec(const Shared& shared, Uuid id, std::vector<std::string> command, std::optional<std::string> working_dir,
        bool check) {
  // check is captured by value so that the builder can apply it once the command has returned. The
  // docstring states that a true check turns a non-zero exit into CommandError.
  return built(exec_call(shared, id, std::move(command), std::move(working_dir)),
               [check](const ExecResult& result) { return records::exec_result(result, check); });
}

// The snapshot list from list_vm_snapshots is built into Python objects by records::commits, one
// Commit per snapshot.
Op log(const Shared& shared, Uuid id) { return built(shared.client->list_vm_snapshots(id), records::commits); }

Op logs(const Shared& shared, Uuid id, std::uint32_t limit, std::optional<std::int64_t> since,
        std::optional<std::string> stream) {
  // The log entries are built into objects by records::log_entries, in the order the service
  // returned them.
  return built(logs_call(shared, id, limit, since, std::move(stream)), records::log_entries);
}

// Sends no request: it only makes a handle of the fs_handle type, carrying the same shared state
// and VM id.
PyObject* fs(const Shared& shared, Uuid id) { return new_handle(types().fs_handle, shared, id); }

// Like fs, it sends nothing and makes a handle of the secrets_handle type for this VM.
PyObject* secrets(const Shared& shared, Uuid id) { return new_handle(types().secrets_handle, shared, id); }

using method_table::Method;

// Docstring parts that a `_json` method and its object twin share.
#define EXEC_ARGS_DOC                                                              \
  "    command: the program and its arguments, a sequence of str such as\n"     \
  "        [\"ls\", \"-l\"]; a single str is refused (no shell splits it).\n"  \
  "    working_dir: the directory to run in, or None for the VM's default.\n"
// Shared by logs_json and logs so that both describe limit, since and stream in the same words;
// EXEC_ARGS_DOC does the same for the two exec methods.
#define LOGS_ARGS_DOC                                                                \
  "    limit: at most this many entries, the newest ones; 0 to 4294967295.\n"      \
  "    since: only entries at or after this time stamp (as the service\n"          \
  "        counts time), or None.\n"                                               \
  "    stream: only entries of this stream (for example \"stdout\"), or None.\n"
// Adjacent string literals splice these texts into each docstring at compile time, and the macros
// are undefined after the table.
#define LOGS_RAISES_DOC                                           \
  "Raises:\n"                                                    \
  "    VessaError: the call failed (the subclass says why).\n"   \
  "    OverflowError: limit or since is out of range.\n"
namespace args = vessa_sdk_py::args;

// Each entry pairs a native function with its argument kinds, the Python name, the parameter names
// and a span name. The params line up one for one with the kinds, so for logs, limit is U32, since
// OptI64, stream OptText and timeout Timeout. Kinds that carry a default text are optional,
// KeywordFlag makes check keyword-only, and only wait_until_ready is marked as making several
// RPCs.
constexpr auto kMethods = method_table::table<HandleObject>(
    "Branch",
    Method<get_json>{
        .name = "get_json",
        .span = "get_vm",
        .doc = "The VM's current state.\n\n"
               "Returns:\n"
               "    str: a branch document (BranchDocument), a JSON object.\n\n"
               "Raises:\n"
               "    NotFoundError: the service knows no such VM.\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<delete_vm>{
        .name = "delete",
        .span = "delete_vm",
        .doc = "Delete the VM.\n\n"
               "Returns:\n"
               "    None, also when the service reports that nothing was deleted.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<pause_json>{
        .name = "pause_json",
        .span = "stop_vm",
        .doc = "Stop the VM.\n\n"
               "Returns:\n"
               "    str: a commit document (CommitDocument) of the stopped VM, a JSON\n"
               "    object; its id is the VM's.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<commit_json>{
        .name = "commit_json",
        .span = "snapshot_vm",
        .doc = "Take a snapshot of the VM.\n\n"
               "Returns:\n"
               "    str: a commit document (CommitDocument) of the VM, a JSON object;\n"
               "    its id is the VM's (log_json lists the snapshots).\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<exec_json, args::TextList, args::OptText>{
        .name = "exec_json",
        .params = {"command", "working_dir"},
        .span = "exec_vm",
        .doc = "Run a command in the VM and wait for it to exit.\n\n"
               "Args:\n"
               EXEC_ARGS_DOC "\n"
               "Returns:\n"
               "    str: an exec document (ExecDocument: exit_code, stdout, stderr).\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why); a non-zero\n"
               "        exit is not a failure.\n"
               "    TypeError: command is not a sequence of str.\n"},
    Method<log_json>{
        .name = "log_json",
        .span = "list_vm_snapshots",
        .doc = "List the VM's snapshots.\n\n"
               "Returns:\n"
               "    str: a JSON array of commit documents (CommitDocument).\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<wait_until_ready, args::ReadyLimit, args::ReadyInterval>{
        .name = "wait_until_ready",
        .params = {"timeout", "interval"},
        .span = "wait_until_ready",
        .rpcs = tracing::Rpcs::Several,
        .doc = "Wait until the VM runs, as create() does.\n\n"
               "For a VM made with wait_until_ready=False: look it up at once, then\n"
               "every interval seconds.\n\n"
               "Args:\n"
               "    timeout: give up after this many seconds.\n"
               "    interval: seconds between lookups.\n\n"
               "Returns:\n"
               "    None, once the VM runs.\n\n"
               "Raises:\n"
               "    VmStartError: the VM failed to start, or did not run within timeout\n"
               "        (vm_id and reason say which VM and why).\n"
               "    NotFoundError: the service knows no such VM.\n"
               "    VessaError: a lookup failed (the subclass says why).\n"
               "    ValueError: timeout or interval is not positive.\n"},
    Method<fs>{
        .name = "fs",
        .doc = "A handle on the VM's files; sends nothing.\n\n"
               "Returns:\n"
               "    FsHandle: for this VM.\n"},
    Method<secrets>{
        .name = "secrets",
        .doc = "A handle on the VM's secrets; sends nothing.\n\n"
               "Returns:\n"
               "    SecretsHandle: for this VM.\n"},
    Method<logs_json, args::U32, args::OptI64, args::OptText>{
        .name = "logs_json",
        .params = {"limit", "since", "stream"},
        .span = "vm_logs",
        .doc = "Read the VM's log entries, oldest first.\n\n"
               "Args:\n"
               LOGS_ARGS_DOC "\n"
               "Returns:\n"
               "    str: a JSON array of log documents (LogEntryDocument).\n\n"
               LOGS_RAISES_DOC},
    Method<info, args::Timeout>{
        .name = "info",
        .params = {"timeout"},
        .span = "get_vm",
        .doc = "The VM's current state: get_json as an object.\n\n"
               "Args:\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    VmInfo: the VM.\n\n"
               "Raises:\n"
               "    NotFoundError: the service knows no such VM.\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<pause, args::Timeout>{
        .name = "pause",
        .params = {"timeout"},
        .span = "stop_vm",
        .doc = "Stop the VM: pause_json as an object.\n\n"
               "Args:\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    Commit: the stopped VM; its id is the VM's.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<commit, args::Timeout>{
        .name = "commit",
        .params = {"timeout"},
        .span = "snapshot_vm",
        .doc = "Take a snapshot of the VM: commit_json as an object.\n\n"
               "Args:\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    Commit: the VM; its id is the VM's (log lists the snapshots).\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<exec, args::TextList, args::OptText, args::KeywordFlag<false>, args::Timeout>{
        .name = "exec",
        .params = {"command", "working_dir", "check", "timeout"},
        .span = "exec_vm",
        .doc = "Run a command in the VM and wait for it to exit: exec_json as an object.\n\n"
               "Args:\n"
               EXEC_ARGS_DOC
               "    check: raise CommandError when the command exits with a non-zero code.\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    ExecResult: exit_code, stdout, stderr.\n\n"
               "Raises:\n"
               "    CommandError: check is true and the exit code is not 0; its result\n"
               "        is the ExecResult.\n"
               "    VessaError: the call failed (the subclass says why).\n"
               "    TypeError: command is not a sequence of str.\n"},
    Method<log, args::Timeout>{
        .name = "log",
        .params = {"timeout"},
        .span = "list_vm_snapshots",
        .doc = "List the VM's snapshots: log_json as objects.\n\n"
               "Args:\n"
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    list[Commit]: the snapshots.\n\n"
               "Raises:\n"
               "    VessaError: the call failed (the subclass says why).\n"},
    Method<logs, args::U32, args::OptI64, args::OptText, args::Timeout>{
        .name = "logs",
        .params = {"limit", "since", "stream", "timeout"},
        .span = "vm_logs",
        .doc = "Read the VM's log entries, oldest first: logs_json as objects.\n\n"
               "Args:\n"
               LOGS_ARGS_DOC
               VESSA_TIMEOUT_ARG_DOC "\n"
               "Returns:\n"
               "    list[LogEntry]: the entries.\n\n"
               LOGS_RAISES_DOC});
#undef EXEC_ARGS_DOC
#undef LOGS_ARGS_DOC
#undef LOGS_RAISES_DOC

PyObject* branch_id(PyObject* self, void*) {
  // Reads the id stored in the HandleObject behind self and returns it in the text form that
  // id_text gives.
  return error::guard([&] { return id_text(native<HandleObject>(self).id); });
}

// The row of nulls ends the table, as the C API requires of a PyGetSetDef array.
PyGetSetDef branch_getset[] = {
    {"id", branch_id, nullptr,
     "The VM's id: 36 lower-case hexadecimal characters with hyphens.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* make_branch_type() {
  // The slots wire the method table, the id getter, repr, equality and hashing to the shared
  // handle functions. Py_tp_new is set to no_constructor, so instances come from the client rather
  // than from calling Branch directly.
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle)},
      {Py_tp_methods, method_table::defs<kMethods>()},
      {Py_tp_getset, branch_getset},
      {Py_tp_repr, reinterpret_cast<void*>(branch_repr)},
      {Py_tp_richcompare, reinterpret_cast<void*>(handle_richcompare)},
      {Py_tp_hash, reinterpret_cast<void*>(handle_hash)},
      {Py_tp_doc, const_cast<char*>(
                      "One VM of the service, made by Client.get or Client.create.\n\n"
                      "Equal to another Branch of the same client for the same VM.\n")},
      {0, nullptr},
  };
  // Instances are sized as a HandleObject, the layout that the methods and the getter read through
  // native<HandleObject>.
  return make_type("Branch", sizeof(HandleObject), slots);
}

}  // namespace vessa_sdk_py
