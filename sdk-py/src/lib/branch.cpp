#include "args.hpp"
#include "call_limit.hpp"
#include "error.hpp"
#include "methods.hpp"
#include "objects.hpp"

namespace vessa_sdk_py {
namespace {

HandleObject& handle(PyObject* self) { return native<HandleObject>(self); }

PyObject* branch_id(PyObject* self, void*) {
  return error::guard([&] { return id_text(handle(self).id); });
}

// A method whose only argument is the Branch's VM: `call` on the RPC `rpc`.
template <Op (*call)(const Shared&, vessa_base::Uuid)>
PyObject* on_vm(PyObject* self, const char* rpc) {
  return error::guard([&] {
    const HandleObject& h = handle(self);
    return run(h.shared, rpc, [&](const Shared& s) { return call(s, h.id); });
  });
}

PyObject* branch_get_json(PyObject* self, PyObject*) { return on_vm<vm_get_json>(self, "get_vm"); }
PyObject* branch_delete(PyObject* self, PyObject*) { return on_vm<vm_delete>(self, "delete_vm"); }
PyObject* branch_pause_json(PyObject* self, PyObject*) { return on_vm<vm_pause_json>(self, "stop_vm"); }
PyObject* branch_commit_json(PyObject* self, PyObject*) { return on_vm<vm_commit_json>(self, "snapshot_vm"); }
PyObject* branch_log_json(PyObject* self, PyObject*) { return on_vm<vm_log_json>(self, "list_vm_snapshots"); }

PyObject* branch_exec_json(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::TextList, args::OptText>("Branch.exec_json()",
                                                             {"command", "working_dir"}, a, n, kw);
    if (!parsed) return nullptr;
    auto& [command, working_dir] = *parsed;
    const HandleObject& h = handle(self);
    return run(h.shared, "exec_vm", [&](const Shared& s) {
      return vm_exec_json(s, h.id, std::move(command), std::move(working_dir));
    });
  });
}

PyObject* branch_logs_json(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::U32, args::OptI64, args::OptText>(
        "Branch.logs_json()", {"limit", "since", "stream"}, a, n, kw);
    if (!parsed) return nullptr;
    auto& [limit, since, stream] = *parsed;
    const HandleObject& h = handle(self);
    return run(h.shared, "vm_logs",
               [&](const Shared& s) { return vm_logs_json(s, h.id, limit, since, std::move(stream)); });
  });
}

PyObject* branch_wait_until_ready(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::Seconds<600'000>, args::Seconds<1'000>>("Branch.wait_until_ready()",
                                                                           {"timeout", "interval"}, a, n, kw);
    if (!parsed) return nullptr;
    auto [limit, interval] = *parsed;
    const HandleObject& h = handle(self);
    return run(
        h.shared, "wait_until_ready",
        [&](const Shared& s) { return vm_wait_until_ready(s, h.id, limit, interval); }, tracing::Rpcs::Several);
  });
}

PyObject* branch_fs(PyObject* self, PyObject*) {
  return error::guard([&] {
    return new_handle(types().fs_handle, handle(self).shared, handle(self).id);
  });
}

PyObject* branch_secrets(PyObject* self, PyObject*) {
  return error::guard([&] {
    return new_handle(types().secrets_handle, handle(self).shared, handle(self).id);
  });
}

PyMethodDef branch_methods[] = {
    {"get_json", branch_get_json, METH_NOARGS,
     "get_json($self)\n--\n\n"
     "The VM's current state.\n\n"
     "Returns:\n"
     "    str: a branch document (BranchDocument), a JSON object.\n\n"
     "Raises:\n"
     "    NotFoundError: the service knows no such VM.\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"delete", branch_delete, METH_NOARGS,
     "delete($self)\n--\n\n"
     "Delete the VM.\n\n"
     "Returns:\n"
     "    None, also when the service reports that nothing was deleted.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"pause_json", branch_pause_json, METH_NOARGS,
     "pause_json($self)\n--\n\n"
     "Stop the VM.\n\n"
     "Returns:\n"
     "    str: a commit document (CommitDocument) of the stopped VM, a JSON\n"
     "    object; its id is the VM's.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"commit_json", branch_commit_json, METH_NOARGS,
     "commit_json($self)\n--\n\n"
     "Take a snapshot of the VM.\n\n"
     "Returns:\n"
     "    str: a commit document (CommitDocument) of the VM, a JSON object;\n"
     "    its id is the VM's (log_json lists the snapshots).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"exec_json", fastcall<branch_exec_json>(), METH_FASTCALL | METH_KEYWORDS,
     "exec_json($self, command, working_dir=None)\n--\n\n"
     "Run a command in the VM and wait for it to exit.\n\n"
     "Args:\n"
     "    command: the program and its arguments, a sequence of str such as\n"
     "        [\"ls\", \"-l\"]; a single str is refused (no shell splits it).\n"
     "    working_dir: the directory to run in, or None for the VM's default.\n\n"
     "Returns:\n"
     "    str: an exec document (ExecDocument: exit_code, stdout, stderr).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why); a non-zero\n"
     "        exit is not a failure.\n"
     "    TypeError: command is not a sequence of str.\n"},
    {"log_json", branch_log_json, METH_NOARGS,
     "log_json($self)\n--\n\n"
     "List the VM's snapshots.\n\n"
     "Returns:\n"
     "    str: a JSON array of commit documents (CommitDocument).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"wait_until_ready", fastcall<branch_wait_until_ready>(), METH_FASTCALL | METH_KEYWORDS,
     "wait_until_ready($self, timeout=600.0, interval=1.0)\n--\n\n"
     "Wait until the VM runs, as create() does: look it up at once, then every\n"
     "interval seconds. For a VM made with wait_until_ready=False.\n\n"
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
    {"fs", branch_fs, METH_NOARGS,
     "fs($self)\n--\n\n"
     "A handle on the VM's files; sends nothing.\n\n"
     "Returns:\n"
     "    FsHandle: for this VM.\n"},
    {"secrets", branch_secrets, METH_NOARGS,
     "secrets($self)\n--\n\n"
     "A handle on the VM's secrets; sends nothing.\n\n"
     "Returns:\n"
     "    SecretsHandle: for this VM.\n"},
    {"logs_json", fastcall<branch_logs_json>(), METH_FASTCALL | METH_KEYWORDS,
     "logs_json($self, limit, since=None, stream=None)\n--\n\n"
     "Read the VM's log entries, oldest first.\n\n"
     "Args:\n"
     "    limit: at most this many entries, the newest ones; 0 to 4294967295.\n"
     "    since: only entries at or after this time stamp (as the service\n"
     "        counts time), or None.\n"
     "    stream: only entries of this stream (for example \"stdout\"), or None.\n\n"
     "Returns:\n"
     "    str: a JSON array of log documents (LogEntryDocument).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"
     "    OverflowError: limit or since is out of range.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef branch_getset[] = {
    {"id", branch_id, nullptr,
     "The VM's id: 36 lower-case hexadecimal characters with hyphens.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* make_branch_type() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_handle)},
      {Py_tp_methods, branch_methods},
      {Py_tp_getset, branch_getset},
      {Py_tp_repr, reinterpret_cast<void*>(branch_repr)},
      {Py_tp_richcompare, reinterpret_cast<void*>(handle_richcompare)},
      {Py_tp_hash, reinterpret_cast<void*>(handle_hash)},
      {Py_tp_doc, const_cast<char*>(
                      "One VM of the service, made by Client.get or Client.create.\n\n"
                      "Equal to another Branch of the same client for the same VM.\n")},
      {0, nullptr},
  };
  return make_type("Branch", sizeof(HandleObject), slots);
}

}  // namespace vessa_sdk_py
