"""CBOR layouts of the RPC messages: records are arrays indexed by field number.

Responses are built as plain lists and encoded with cbor2; requests are read
back into dataclasses with strict checks, so a malformed request gets an
InvalidRequest answer that names the offending field.
"""

from __future__ import annotations

import enum
import uuid
from dataclasses import dataclass
from typing import Any, Callable

__all__ = [
    "CreateRequest",
    "DeleteKeyValueRequest",
    "Empty",
    "IdRequest",
    "ListRequest",
    "LogsRequest",
    "MessageError",
    "SetKeyValueRequest",
    "SnapshotStatus",
    "VmFsPathRequest",
    "VmFsWriteRequest",
    "VmRequest",
    "VmStatus",
    "REQUEST_DECODERS",
]


class VmStatus(enum.IntEnum):
    pending = 0
    starting = 1
    running = 2
    migrating = 3
    snapshotting = 4
    sleeping = 5
    waking = 6
    stopping = 7
    stopped = 8
    failed = 9
    deleted = 10
    creating = 11
    golden_capture = 12


class SnapshotStatus(enum.IntEnum):
    capturing = 0
    ready = 1
    failed = 2


class MessageError(ValueError):
    """A request whose CBOR does not match its message layout."""


# --- readers -----------------------------------------------------------------

class _Fields:
    def __init__(self, name: str, value: Any) -> None:
        if not isinstance(value, list):
            raise MessageError(f"{name} must be an array")
        self.name = name
        self.items = value

    def _get(self, index: int, field: str, optional: bool) -> Any:
        if index < len(self.items):
            return self.items[index]
        if optional:
            return None
        raise MessageError(f"missing field {self.name}::{field} (index {index})")

    def _typed(self, index: int, field: str, check: Callable[[Any], bool], what: str,
               optional: bool = False) -> Any:
        value = self._get(index, field, optional)
        if value is None and optional:
            return None
        if not check(value):
            raise MessageError(f"{self.name}::{field} must be {what}")
        return value

    def uuid(self, index: int, field: str) -> uuid.UUID:
        raw = self._typed(index, field, lambda v: isinstance(v, bytes), "a byte string")
        if len(raw) != 16:
            raise MessageError(f"{self.name}::{field}: UUID must be 16 bytes")
        return uuid.UUID(bytes=raw)

    def text(self, index: int, field: str) -> str:
        return str(self._typed(index, field, lambda v: isinstance(v, str), "text"))

    def opt_text(self, index: int, field: str) -> str | None:
        value = self._typed(index, field, lambda v: isinstance(v, str), "text or null", True)
        return None if value is None else str(value)

    def boolean(self, index: int, field: str) -> bool:
        return bool(self._typed(index, field, lambda v: isinstance(v, bool), "a boolean"))

    def opt_boolean(self, index: int, field: str) -> bool | None:
        value = self._typed(index, field, lambda v: isinstance(v, bool), "a boolean or null", True)
        return None if value is None else bool(value)

    def uint(self, index: int, field: str, bits: int, optional: bool = False) -> int | None:
        def fits(v: Any) -> bool:
            return isinstance(v, int) and not isinstance(v, bool) and 0 <= v < (1 << bits)

        value = self._typed(index, field, fits, f"an unsigned {bits}-bit integer", optional)
        return None if value is None else int(value)

    def opt_int(self, index: int, field: str, bits: int) -> int | None:
        limit = 1 << (bits - 1)

        def fits(v: Any) -> bool:
            return isinstance(v, int) and not isinstance(v, bool) and -limit <= v < limit

        value = self._typed(index, field, fits, f"a signed {bits}-bit integer or null", True)
        return None if value is None else int(value)

    def text_list(self, index: int, field: str) -> list[str]:
        value = self._typed(index, field, lambda v: isinstance(v, list), "an array")
        if not all(isinstance(item, str) for item in value):
            raise MessageError(f"{self.name}::{field} must hold only text")
        return list(value)


# --- requests ----------------------------------------------------------------


@dataclass(frozen=True)
class Empty:
    pass


@dataclass(frozen=True)
class CreateRequest:
    image: str
    name: str | None
    ipv4: bool | None
    wait_until_ready: bool
    region: str
    disable_golden: bool


@dataclass(frozen=True)
class IdRequest:
    id: uuid.UUID


@dataclass(frozen=True)
class ListRequest:
    status: VmStatus | None


@dataclass(frozen=True)
class VmRequest:
    vm_id: uuid.UUID
    command: list[str]
    working_dir: str | None


@dataclass(frozen=True)
class VmFsPathRequest:
    vm_id: uuid.UUID
    path: str


@dataclass(frozen=True)
class VmFsWriteRequest:
    vm_id: uuid.UUID
    path: str
    text: str
    mode: int | None


@dataclass(frozen=True)
class LogsRequest:
    vm_id: uuid.UUID
    limit: int
    since: int | None
    stream: str | None


@dataclass(frozen=True)
class SetKeyValueRequest:
    vm_id: uuid.UUID
    key: str
    value: str


@dataclass(frozen=True)
class DeleteKeyValueRequest:
    vm_id: uuid.UUID
    key: str


def _empty(value: Any) -> Empty:
    _Fields("Empty", value)
    return Empty()


def _create(value: Any) -> CreateRequest:
    f = _Fields("CreateRequest", value)
    return CreateRequest(
        image=f.text(0, "image"),
        name=f.opt_text(1, "name"),
        ipv4=f.opt_boolean(4, "ipv4"),
        wait_until_ready=f.boolean(5, "wait_until_ready"),
        region=f.text(6, "region"),
        disable_golden=f.boolean(7, "disable_golden"),
    )


def _id(name: str, field: str = "id") -> Callable[[Any], IdRequest]:
    def read(value: Any) -> IdRequest:
        return IdRequest(_Fields(name, value).uuid(0, field))

    return read


def _list(value: Any) -> ListRequest:
    f = _Fields("ListRequest", value)
    code = f.uint(0, "status", 32, optional=True)
    if code is None:
        return ListRequest(None)
    try:
        return ListRequest(VmStatus(code))
    except ValueError:
        raise MessageError(f"ListRequest::status: unknown status code {code}") from None


def _exec(value: Any) -> VmRequest:
    f = _Fields("VmRequest", value)
    return VmRequest(f.uuid(0, "vm_id"), f.text_list(1, "command"), f.opt_text(2, "working_dir"))


def _fs_path(name: str) -> Callable[[Any], VmFsPathRequest]:
    def read(value: Any) -> VmFsPathRequest:
        f = _Fields(name, value)
        return VmFsPathRequest(f.uuid(0, "vm_id"), f.text(1, "path"))

    return read


def _fs_write(value: Any) -> VmFsWriteRequest:
    f = _Fields("VmFsWriteRequest", value)
    return VmFsWriteRequest(
        f.uuid(0, "vm_id"), f.text(1, "path"), f.text(2, "text"),
        f.uint(3, "mode", 32, optional=True),
    )


def _logs(value: Any) -> LogsRequest:
    f = _Fields("LogsRequest", value)
    limit = f.uint(1, "limit", 32)
    assert limit is not None
    return LogsRequest(f.uuid(0, "vm_id"), limit, f.opt_int(2, "since", 64), f.opt_text(3, "stream"))


def _set_kv(value: Any) -> SetKeyValueRequest:
    f = _Fields("SetKeyValueRequest", value)
    return SetKeyValueRequest(f.uuid(0, "vm_id"), f.text(1, "key"), f.text(2, "value"))


def _delete_kv(value: Any) -> DeleteKeyValueRequest:
    f = _Fields("DeleteKeyValueRequest", value)
    return DeleteKeyValueRequest(f.uuid(0, "vm_id"), f.text(1, "key"))


# RPC method -> reader of its request message.
REQUEST_DECODERS: dict[str, Callable[[Any], object]] = {
    "list_regions": _empty,
    "list_vms": _list,
    "create_vm": _create,
    "get_vm": _id("GetRequest"),
    "stop_vm": _id("IdRequest"),
    "snapshot_vm": _id("IdRequest"),
    "delete_vm": _id("IdRequest"),
    "list_vm_snapshots": _id("IdRequest"),
    "exec_vm": _exec,
    "vm_logs": _logs,
    "vm_fs_list": _fs_path("VmFsListRequest"),
    "vm_fs_read": _fs_path("VmFsReadRequest"),
    "vm_fs_write": _fs_write,
    "set_vm_secret": _set_kv,
    "list_vm_secrets": _id("ListKeyValuesRequest", "vm_id"),
    "delete_vm_secret": _delete_kv,
}
