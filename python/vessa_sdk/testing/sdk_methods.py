"""The SDK's methods and the wire method each one calls, so that a script can
name a call as the code under test writes it: "exec_json", "Branch.delete",
or the wire's own "exec_vm"."""

from __future__ import annotations

__all__ = ["ANY_METHOD", "SDK_METHODS", "WIRE_METHODS", "wire_method"]

ANY_METHOD = "*"

# (class, method) -> the wire method the call sends. Methods that send nothing
# (Client.get, Client.base_url, Client.with_options, Client.close, Branch.fs,
# Branch.secrets) are not here; Client.create sends create_vm, then get_vm
# while it waits, as Branch.wait_until_ready does. The plain names
# (exec, info, ...) are the object methods beside the _json ones.
SDK_METHODS: dict[tuple[str, str], str] = {
    ("Client", "create"): "create_vm",
    ("Client", "branches_json"): "list_vms",
    ("Client", "branches"): "list_vms",
    ("Client", "regions_json"): "list_regions",
    ("Client", "regions"): "list_regions",
    ("Branch", "get_json"): "get_vm",
    ("Branch", "info"): "get_vm",
    ("Branch", "delete"): "delete_vm",
    ("Branch", "pause_json"): "stop_vm",
    ("Branch", "pause"): "stop_vm",
    ("Branch", "commit_json"): "snapshot_vm",
    ("Branch", "commit"): "snapshot_vm",
    ("Branch", "exec_json"): "exec_vm",
    ("Branch", "exec"): "exec_vm",
    ("Branch", "log_json"): "list_vm_snapshots",
    ("Branch", "log"): "list_vm_snapshots",
    ("Branch", "logs_json"): "vm_logs",
    ("Branch", "logs"): "vm_logs",
    ("Branch", "wait_until_ready"): "get_vm",
    ("FsHandle", "read_json"): "vm_fs_read",
    ("FsHandle", "read"): "vm_fs_read",
    ("FsHandle", "write_json"): "vm_fs_write",
    ("FsHandle", "write"): "vm_fs_write",
    ("FsHandle", "list_json"): "vm_fs_list",
    ("FsHandle", "list"): "vm_fs_list",
    ("SecretsHandle", "set"): "set_vm_secret",
    ("SecretsHandle", "delete"): "delete_vm_secret",
    ("SecretsHandle", "list_json"): "list_vm_secrets",
    ("SecretsHandle", "list"): "list_vm_secrets",
}

WIRE_METHODS = frozenset(SDK_METHODS.values())


def _by_plain_name() -> dict[str, set[str]]:
    wires: dict[str, set[str]] = {}
    for (_, method), wire in SDK_METHODS.items():
        wires.setdefault(method, set()).add(wire)
    return wires


_PLAIN = _by_plain_name()


def _valid_names() -> str:
    plain = sorted(name for name, wires in _PLAIN.items() if len(wires) == 1)
    qualified = sorted(f"{cls}.{method}" for cls, method in SDK_METHODS
                       if len(_PLAIN[method]) > 1)
    return ", ".join([*plain, *qualified, *sorted(WIRE_METHODS), ANY_METHOD])


def wire_method(name: str) -> str:
    """The wire method that `name` stands for: a wire method or "*" as is, an
    SDK method ("exec_json"), or one qualified by its class ("Branch.delete",
    "AsyncBranch.delete"), needed where two classes share the name. ValueError
    for any other name, listing the valid ones."""
    if name == ANY_METHOD or name in WIRE_METHODS:
        return name
    cls, dot, method = name.rpartition(".")
    if dot:
        wire = SDK_METHODS.get((cls.removeprefix("Async"), method))
        if wire is not None:
            return wire
    else:
        wires = _PLAIN.get(name, set())
        if len(wires) == 1:
            return next(iter(wires))
        if wires:
            choices = " or ".join(f"'{c}.{m}' ({w})" for (c, m), w in SDK_METHODS.items() if m == name)
            raise ValueError(f"method {name!r} is ambiguous: use {choices}")
    raise ValueError(f"unknown method {name!r}; valid names: {_valid_names()}")
