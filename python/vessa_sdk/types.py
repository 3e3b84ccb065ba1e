"""Types of the JSON documents that the ``_json`` methods return.

The methods return JSON text; annotate what ``json.loads`` gives back::

    import json
    from vessa_sdk.types import BranchDocument

    info: BranchDocument = json.loads(vm.get_json())
    print(info["status"], info["region"]["slug"] if info["region"] else None)

Every key is always present; a value the service left out is None.
"""

from __future__ import annotations

from typing import List, Literal, Optional, TypedDict

__all__ = [
    "VmStatus",
    "SnapshotStatus",
    "RegionDocument",
    "BranchDocument",
    "CommitDocument",
    "ExecDocument",
    "LogEntryDocument",
    "SecretDocument",
    "FileReadDocument",
    "FileWriteDocument",
    "FsEntryDocument",
    "DebugCause",
    "DebugHop",
    "DebugInfo",
    "BranchList",
    "RegionList",
    "CommitList",
    "LogEntryList",
    "SecretList",
    "FsEntryList",
]

VmStatus = Literal[
    "pending",
    "starting",
    "running",
    "migrating",
    "snapshotting",
    "sleeping",
    "waking",
    "stopping",
    "stopped",
    "failed",
    "deleted",
    "creating",
    "golden_capture",
]

SnapshotStatus = Literal["capturing", "ready", "failed"]


class RegionDocument(TypedDict):
    """One region: ``Client.regions_json`` (a list), and ``BranchDocument["region"]``."""

    id: str
    slug: str
    display_name: str
    status: str


class BranchDocument(TypedDict):
    """One VM: ``Branch.get_json``, and ``Client.branches_json`` (a list)."""

    id: str
    name: str
    image: str
    status: VmStatus
    ipv6: str
    ipv4: Optional[str]
    subdomain: Optional[str]
    memory_mib: int
    cpu_cores: int
    ephemeral: bool
    snapshot_key: Optional[str]
    fork_parent_vm_id: Optional[str]
    fork_base_lsn_ns: Optional[str]
    attach_token: Optional[str]
    started_at: Optional[int]
    stopped_at: Optional[int]
    failure_reason: Optional[str]
    created_at: int
    updated_at: int
    region: Optional[RegionDocument]
    owner_id: str


class CommitDocument(TypedDict):
    """One snapshot: ``Branch.log_json`` (a list), ``Branch.commit_json`` and
    ``Branch.pause_json``. From the last two, ``status`` is the VM's status
    (a ``VmStatus``) and ``branch_id`` equals ``id``."""

    id: str
    branch_id: str
    parent_id: Optional[str]
    status: str
    memory_mib: int
    manifest_key: Optional[str]
    created_at_millis: int


class ExecDocument(TypedDict):
    """``Branch.exec_json``."""

    exit_code: int
    stdout: str
    stderr: str


class LogEntryDocument(TypedDict):
    """One log line: ``Branch.logs_json`` (a list)."""

    timestamp: int
    vm_id: str
    stream: str
    message: str


class SecretDocument(TypedDict):
    """One secret, without its value: ``SecretsHandle.list_json`` (a list)."""

    id: str
    name: str
    created_at: int
    updated_at: int


class FileReadDocument(TypedDict):
    """``FsHandle.read_json``."""

    path: str
    text: str


class FileWriteDocument(TypedDict):
    """``FsHandle.write_json``."""

    bytes_written: int


class FsEntryDocument(TypedDict):
    """One directory entry: ``FsHandle.list_json`` (a list). ``mode`` is decimal."""

    name: str
    size: int
    mode: int
    mtime_ns: int
    is_dir: bool


class DebugCause(TypedDict):
    kind: str
    message: str


class DebugHop(TypedDict):
    service: str
    operation: str
    kind: str
    message: str
    causes: List[DebugCause]


class DebugInfo(TypedDict):
    """The service's trace of an internal failure: ``VessaError.debug``."""

    hops: List[DebugHop]


# Names for the list documents, for symmetry with the methods that return them.
BranchList = List[BranchDocument]
RegionList = List[RegionDocument]
CommitList = List[CommitDocument]
LogEntryList = List[LogEntryDocument]
SecretList = List[SecretDocument]
FsEntryList = List[FsEntryDocument]
