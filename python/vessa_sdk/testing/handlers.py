"""The sixteen RPC methods: decoded request in, CBOR response value out."""

from __future__ import annotations

import shlex
import uuid
from typing import Any, Callable

from . import messages as m
from . import shell
from .errors import RpcError
from .files import FsError, normalize
from .messages import VmStatus
from .records import Secret
from .state import ServiceState, VmState, now_ms

__all__ = ["HANDLERS", "RpcFailure"]


class RpcFailure(Exception):
    """Raised by a handler to answer with an error document."""

    def __init__(self, error: RpcError) -> None:
        super().__init__(error.display())
        self.error = error


def _vm(state: ServiceState, vm_id: uuid.UUID) -> VmState:
    vm = state.get(vm_id)
    if vm is None:
        raise RpcFailure(RpcError.not_found("vm", str(vm_id)))
    return vm


def _running(state: ServiceState, vm_id: uuid.UUID) -> VmState:
    vm = _vm(state, vm_id)
    if vm.record.status != VmStatus.running:
        raise RpcFailure(RpcError.conflict(
            f"VM {vm_id} is {vm.record.status.name}, not running"))
    return vm


def _fs_failure(e: FsError) -> RpcFailure:
    if e.kind == "not_found":
        return RpcFailure(RpcError.not_found("file", e.path))
    return RpcFailure(RpcError.invalid_request(str(e)))


def _path(raw: str) -> str:
    if not raw.startswith("/"):
        raise RpcFailure(RpcError.invalid_request(f"path must be absolute: {raw!r}"))
    try:
        return normalize(raw)
    except FsError as e:
        raise _fs_failure(e) from None


def list_regions(state: ServiceState, req: m.Empty) -> list[Any]:
    return [[r.to_cbor_value() for r in state.regions]]


def list_vms(state: ServiceState, req: m.ListRequest) -> list[Any]:
    vms = []
    for vm in state.all_vms():
        if req.status is None or vm.record.status == req.status:
            vms.append(vm.record.to_cbor_value())
    return [vms]


def create_vm(state: ServiceState, req: m.CreateRequest) -> list[Any]:
    if not req.image:
        raise RpcFailure(RpcError.invalid_request("image must not be empty"))
    if state.region(req.region) is None:
        raise RpcFailure(RpcError.not_found("region", req.region))
    if req.name is not None and any(v.record.name == req.name for v in state.vms.values()):
        raise RpcFailure(RpcError.conflict(f"a VM named '{req.name}' already exists"))
    vm = state.new_vm(image=req.image, name=req.name, region=req.region,
                      ipv4=bool(req.ipv4), status=None)
    return [vm.record.to_cbor_value()]


def get_vm(state: ServiceState, req: m.IdRequest) -> list[Any]:
    # An unknown VM is an absent record, which is what this message allows for;
    # an absent trailing field is left out, so that is an empty array.
    vm = state.get(req.id)
    return [] if vm is None else [vm.record.to_cbor_value()]


def stop_vm(state: ServiceState, req: m.IdRequest) -> list[Any]:
    vm = _vm(state, req.id)
    if vm.record.status != VmStatus.stopped:
        vm.pin(VmStatus.stopped)
    return [vm.record.to_cbor_value()]


def snapshot_vm(state: ServiceState, req: m.IdRequest) -> list[Any]:
    vm = _vm(state, req.id)
    if vm.record.status in (VmStatus.failed, VmStatus.pending, VmStatus.creating):
        raise RpcFailure(RpcError.conflict(
            f"VM {req.id} is {vm.record.status.name} and cannot be snapshotted"))
    state.snapshot(vm)
    return [vm.record.to_cbor_value()]


def delete_vm(state: ServiceState, req: m.IdRequest) -> list[Any]:
    _vm(state, req.id)
    del state.vms[req.id]
    return [True]


def list_vm_snapshots(state: ServiceState, req: m.IdRequest) -> list[Any]:
    vm = _vm(state, req.id)
    return [[s.to_cbor_value() for s in vm.snapshots]]


def exec_vm(state: ServiceState, req: m.VmRequest) -> list[Any]:
    vm = _running(state, req.vm_id)
    result = shell.run(req.command, req.working_dir, vm.files)
    vm.log("exec", "$ " + shlex.join(req.command))
    for stream, text in (("stdout", result.stdout), ("stderr", result.stderr)):
        for line in text.splitlines():
            vm.log(stream, line)
    return [result.exit_code, result.stdout, result.stderr]


def vm_logs(state: ServiceState, req: m.LogsRequest) -> list[Any]:
    vm = _vm(state, req.vm_id)
    entries = [
        e for e in vm.logs
        if (req.since is None or e.timestamp >= req.since)
        and (req.stream is None or e.stream == req.stream)
    ]
    # The newest `limit` entries, oldest first.
    chosen = entries[len(entries) - req.limit:] if req.limit else []
    return [[e.to_cbor_value() for e in chosen]]


def vm_fs_list(state: ServiceState, req: m.VmFsPathRequest) -> list[Any]:
    vm = _running(state, req.vm_id)
    try:
        return [[e.to_cbor_value() for e in vm.files.list(_path(req.path))]]
    except FsError as e:
        raise _fs_failure(e) from None


def vm_fs_read(state: ServiceState, req: m.VmFsPathRequest) -> list[Any]:
    vm = _running(state, req.vm_id)
    try:
        return [req.path, vm.files.read(_path(req.path))]
    except FsError as e:
        raise _fs_failure(e) from None


def vm_fs_write(state: ServiceState, req: m.VmFsWriteRequest) -> list[Any]:
    vm = _running(state, req.vm_id)
    try:
        return [vm.files.write(_path(req.path), req.text, req.mode)]
    except FsError as e:
        raise _fs_failure(e) from None


def set_vm_secret(state: ServiceState, req: m.SetKeyValueRequest) -> list[Any]:
    vm = _vm(state, req.vm_id)
    if not req.key:
        raise RpcFailure(RpcError.invalid_request("secret name must not be empty"))
    now = now_ms()
    existing = vm.secrets.get(req.key)
    if existing is None:
        vm.secrets[req.key] = Secret(uuid.uuid4(), req.key, req.value, now, now)
    else:
        existing.value = req.value
        existing.updated_at = now
    return [True]


def list_vm_secrets(state: ServiceState, req: m.IdRequest) -> list[Any]:
    vm = _vm(state, req.id)
    return [[s.to_cbor_value() for _, s in sorted(vm.secrets.items())]]


def delete_vm_secret(state: ServiceState, req: m.DeleteKeyValueRequest) -> list[Any]:
    vm = _vm(state, req.vm_id)
    return [vm.secrets.pop(req.key, None) is not None]


HANDLERS: dict[str, Callable[[ServiceState, Any], list[Any]]] = {
    "list_regions": list_regions,
    "list_vms": list_vms,
    "create_vm": create_vm,
    "get_vm": get_vm,
    "stop_vm": stop_vm,
    "snapshot_vm": snapshot_vm,
    "delete_vm": delete_vm,
    "list_vm_snapshots": list_vm_snapshots,
    "exec_vm": exec_vm,
    "vm_logs": vm_logs,
    "vm_fs_list": vm_fs_list,
    "vm_fs_read": vm_fs_read,
    "vm_fs_write": vm_fs_write,
    "set_vm_secret": set_vm_secret,
    "list_vm_secrets": list_vm_secrets,
    "delete_vm_secret": delete_vm_secret,
}
