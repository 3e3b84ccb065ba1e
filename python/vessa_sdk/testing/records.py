"""Records the service answers with, each able to render its CBOR array."""

from __future__ import annotations

import uuid
from dataclasses import dataclass
from typing import Any

from .messages import SnapshotStatus, VmStatus

__all__ = ["FsEntry", "LogEntry", "Region", "Secret", "SnapshotRecord", "VmRecord"]


@dataclass
class Region:
    id: uuid.UUID
    slug: str
    display_name: str
    status: str

    def to_cbor_value(self) -> list[Any]:
        return [self.id.bytes, self.slug, self.display_name, self.status]


@dataclass
class VmRecord:
    id: uuid.UUID
    name: str
    image: str
    status: VmStatus
    ipv6: str
    owner_id: uuid.UUID
    created_at: int
    updated_at: int
    memory_mib: int = 2048
    cpu_cores: int = 2
    ephemeral: bool = False
    ipv4: str | None = None
    subdomain: str | None = None
    snapshot_key: str | None = None
    fork_parent_vm_id: uuid.UUID | None = None
    fork_base_lsn_ns: str | None = None
    attach_token: str | None = None
    started_at: int | None = None
    stopped_at: int | None = None
    failure_reason: str | None = None
    region: Region | None = None

    @property
    def sdk_id(self) -> str:
        """The id as the SDK takes it, for ``Client.get``."""
        return str(self.id)

    def to_cbor_value(self) -> list[Any]:
        return [
            self.id.bytes,
            self.name,
            self.image,
            int(self.status),
            self.ipv6,
            self.ipv4,
            self.subdomain,
            self.memory_mib,
            self.cpu_cores,
            self.ephemeral,
            self.snapshot_key,
            None if self.fork_parent_vm_id is None else self.fork_parent_vm_id.bytes,
            self.fork_base_lsn_ns,
            self.attach_token,
            self.started_at,
            self.stopped_at,
            self.failure_reason,
            self.created_at,
            self.updated_at,
            None if self.region is None else self.region.to_cbor_value(),
            None,  # index 20 is not used by clients
            self.owner_id.bytes,
        ]


@dataclass
class SnapshotRecord:
    id: uuid.UUID
    vm_id: uuid.UUID
    parent_id: uuid.UUID | None
    status: SnapshotStatus
    memory_mib: int
    manifest_key: str | None
    created_at_millis: int

    def to_cbor_value(self) -> list[Any]:
        return [
            self.id.bytes,
            self.vm_id.bytes,
            None if self.parent_id is None else self.parent_id.bytes,
            int(self.status),
            self.memory_mib,
            self.manifest_key,
            self.created_at_millis,
        ]


@dataclass
class LogEntry:
    timestamp: int
    vm_id: uuid.UUID
    stream: str
    message: str

    def to_cbor_value(self) -> list[Any]:
        return [self.timestamp, self.vm_id.bytes, self.stream, self.message]


@dataclass
class Secret:
    id: uuid.UUID
    name: str
    value: str  # kept server-side only; never rendered
    created_at: int
    updated_at: int
    inject_as: int = 0

    def to_cbor_value(self) -> list[Any]:
        return [self.id.bytes, self.name, self.inject_as, self.created_at, self.updated_at]


@dataclass
class FsEntry:
    name: str
    size: int
    mode: int
    mtime_ns: int
    is_dir: bool

    def to_cbor_value(self) -> list[Any]:
        return [self.name, self.size, self.mode, self.mtime_ns, self.is_dir]
