#include "args.hpp"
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
template <auto call, class... Extra>
PyObject* on_vm(PyObject* self, const char* rpc, Extra... extra) {
  return error::guard([&] {
    const HandleObject& h = handle(self);
    return run(h.shared, rpc, [&](const Shared& s) { return call(s, h.id, extra...); });
  });
}

PyObject* branch_get_json(PyObject* self, PyObject*) { return on_vm<vm_get_json>(self, "get_vm", Form::Json); }
PyObject* branch_info(PyObject* self, PyObject*) { return on_vm<vm_get_json>(self, "get_vm", Form::Objects); }
PyObject* branch_delete(PyObject* self, PyObject*) { return on_vm<vm_delete>(self, "delete_vm"); }
PyObject* branch_pause_json(PyObject* self, PyObject*) { return on_vm<vm_pause_json>(self, "stop_vm", Form::Json); }
PyObject* branch_pause(PyObject* self, PyObject*) { return on_vm<vm_pause_json>(self, "stop_vm", Form::Objects); }
PyObject* branch_commit_json(PyObject* self, PyObject*) {
  return on_vm<vm_commit_json>(self, "snapshot_vm", Form::Json);
}
PyObject* branch_commit(PyObject* self, PyObject*) {
  return on_vm<vm_commit_json>(self, "snapshot_vm", Form::Objects);
}
PyObject* branch_log_json(PyObject* self, PyObject*) {
  return on_vm<vm_log_json>(self, "list_vm_snapshots", Form::Json);
}
PyObject* branch_log(PyObject* self, PyObject*) {
  return on_vm<vm_log_json>(self, "list_vm_snapshots", Form::Objects);
}

PyObject* exec_on(PyObject* self, std::vector<std::string> command, std::optional<std::string> working_dir, Form form,
                  bool check) {
  const HandleObject& h = handle(self);
  return run(h.shared, "exec_vm", [&](const Shared& s) {
    return vm_exec_json(s, h.id, std::move(command), std::move(working_dir), form, check);
  });
}

PyObject* branch_exec_json(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::TextList, args::OptText>("Branch.exec_json()",
                                                             {"command", "working_dir"}, a, n, kw);
    if (!parsed) return nullptr;
    auto& [command, working_dir] = *parsed;
    return exec_on(self, std::move(command), std::move(working_dir), Form::Json, false);
  });
}

// `check` is keyword-only: exec(cmd, None, True) would read as a third path.
PyObject* branch_exec(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    if (n > 2) {
      return PyErr_Format(PyExc_TypeError, "Branch.exec() takes from 1 to 2 positional arguments but %zd were given",
                          n);
    }
    auto parsed = args::parse<args::TextList, args::OptText, args::Flag<false>>(
        "Branch.exec()", {"command", "working_dir", "check"}, a, n, kw);
    if (!parsed) return nullptr;
    auto& [command, working_dir, check] = *parsed;
    return exec_on(self, std::move(command), std::move(working_dir), Form::Objects, check);
  });
}

template <Form form>
PyObject* branch_logs_in(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return error::guard([&]() -> PyObject* {
    auto parsed = args::parse<args::U32, args::OptI64, args::OptText>(
        form == Form::Json ? "Branch.logs_json()" : "Branch.logs()", {"limit", "since", "stream"}, a, n, kw);
    if (!parsed) return nullptr;
    auto& [limit, since, stream] = *parsed;
    const HandleObject& h = handle(self);
    return run(h.shared, "vm_logs",
               [&](const Shared& s) { return vm_logs_json(s, h.id, limit, since, std::move(stream), form); });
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
    {"logs_json", fastcall<branch_logs_in<Form::Json>>(), METH_FASTCALL | METH_KEYWORDS,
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
    {"info", branch_info, METH_NOARGS,
     "info($self)\n--\n\n"
     "The VM's current state: get_json as an object.\n\n"
     "Returns:\n"
     "    VmInfo: the VM.\n\n"
     "Raises:\n"
     "    NotFoundError: the service knows no such VM.\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"pause", branch_pause, METH_NOARGS,
     "pause($self)\n--\n\n"
     "Stop the VM: pause_json as an object.\n\n"
     "Returns:\n"
     "    Commit: the stopped VM; its id is the VM's.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"commit", branch_commit, METH_NOARGS,
     "commit($self)\n--\n\n"
     "Take a snapshot of the VM: commit_json as an object.\n\n"
     "Returns:\n"
     "    Commit: the VM; its id is the VM's (log lists the snapshots).\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"exec", fastcall<branch_exec>(), METH_FASTCALL | METH_KEYWORDS,
     "exec($self, command, working_dir=None, *, check=False)\n--\n\n"
     "Run a command in the VM and wait for it to exit: exec_json as an object.\n\n"
     "Args:\n"
     "    command: the program and its arguments, a sequence of str such as\n"
     "        [\"ls\", \"-l\"]; a single str is refused (no shell splits it).\n"
     "    working_dir: the directory to run in, or None for the VM's default.\n"
     "    check: raise CommandError when the command exits with a non-zero code.\n\n"
     "Returns:\n"
     "    ExecResult: exit_code, stdout, stderr.\n\n"
     "Raises:\n"
     "    CommandError: check is true and the exit code is not 0 (its result\n"
     "        holds the ExecResult).\n"
     "    VessaError: the call failed (the subclass says why).\n"
     "    TypeError: command is not a sequence of str.\n"},
    {"log", branch_log, METH_NOARGS,
     "log($self)\n--\n\n"
     "List the VM's snapshots: log_json as objects.\n\n"
     "Returns:\n"
     "    list[Commit]: the snapshots.\n\n"
     "Raises:\n"
     "    VessaError: the call failed (the subclass says why).\n"},
    {"logs", fastcall<branch_logs_in<Form::Objects>>(), METH_FASTCALL | METH_KEYWORDS,
     "logs($self, limit, since=None, stream=None)\n--\n\n"
     "Read the VM's log entries, oldest first: logs_json as objects.\n\n"
     "Args:\n"
     "    limit: at most this many entries, the newest ones; 0 to 4294967295.\n"
     "    since: only entries at or after this time stamp (as the service\n"
     "        counts time), or None.\n"
     "    stream: only entries of this stream (for example \"stdout\"), or None.\n\n"
     "Returns:\n"
     "    list[LogEntry]: the entries.\n\n"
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
