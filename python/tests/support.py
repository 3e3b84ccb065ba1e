"""Helpers shared by the API tests: the expected JSON documents, response
frames, clients over each transport, and the local service's own client."""

from __future__ import annotations

import ctypes
import json
import socket
import time
import uuid
from collections.abc import Callable
from typing import Any

import cbor2

from vessa_sdk import Client
from vessa_sdk.aio import AsyncClient
from vessa_sdk.testing import LocalService, RpcClient, encode_frame
from vessa_sdk.testing.records import Region, SnapshotRecord, VmRecord


# --- expected documents --------------------------------------------------------


def doc(value: Any) -> str:
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def _uuid(value: uuid.UUID | None) -> str | None:
    return None if value is None else str(value)


def region_value(r: Region) -> dict[str, Any]:
    return {"id": str(r.id), "slug": r.slug, "display_name": r.display_name, "status": r.status}


def branch_value(v: VmRecord) -> dict[str, Any]:
    return {
        "id": str(v.id), "name": v.name, "image": v.image, "status": v.status.name,
        "ipv6": v.ipv6, "ipv4": v.ipv4, "subdomain": v.subdomain, "memory_mib": v.memory_mib,
        "cpu_cores": v.cpu_cores, "ephemeral": v.ephemeral, "snapshot_key": v.snapshot_key,
        "fork_parent_vm_id": _uuid(v.fork_parent_vm_id), "fork_base_lsn_ns": v.fork_base_lsn_ns,
        "attach_token": v.attach_token, "started_at": v.started_at, "stopped_at": v.stopped_at,
        "failure_reason": v.failure_reason, "created_at": v.created_at,
        "updated_at": v.updated_at,
        "region": None if v.region is None else region_value(v.region),
        "owner_id": str(v.owner_id),
    }


def commit_value(s: SnapshotRecord) -> dict[str, Any]:
    return {
        "id": str(s.id), "branch_id": str(s.vm_id), "parent_id": _uuid(s.parent_id),
        "status": s.status.name, "memory_mib": s.memory_mib, "manifest_key": s.manifest_key,
        "created_at_millis": s.created_at_millis,
    }


def commit_from_vm(v: VmRecord) -> dict[str, Any]:
    return {
        "id": str(v.id), "branch_id": str(v.id), "parent_id": _uuid(v.fork_parent_vm_id),
        "status": v.status.name, "memory_mib": v.memory_mib, "manifest_key": v.snapshot_key,
        "created_at_millis": v.updated_at,
    }


def interpreter_overflow_text(value: int) -> str:
    """The interpreter's own OverflowError text for an int beyond 64 bits."""
    try:
        ctypes.pythonapi.PyLong_AsLongLong(ctypes.py_object(value))
    except OverflowError as e:
        return str(e)
    raise AssertionError(f"{value} fits in 64 bits")


def frame(method: str, value: Any) -> bytes:
    """A response body holding `value` as the method's message."""
    return encode_frame(method, cbor2.dumps(value))


# --- clients ---------------------------------------------------------------------

TRANSPORTS = ["h3", "http/1.1"]


def make_client(service: LocalService, transport: str = "h3") -> Client:
    url = service.https_url if transport == "h3" else service.http_url
    return Client(token=service.token, base_url=url)


def make_async_client(service: LocalService, transport: str = "h3") -> AsyncClient:
    url = service.https_url if transport == "h3" else service.http_url
    return AsyncClient(token=service.token, base_url=url)


# The id of no VM the local service holds.
UNKNOWN = "00000000-0000-4000-8000-000000000001"


def wait_until(condition: Callable[[], bool], timeout: float = 20.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.02)


# --- the local service's own client ---------------------------------------------

# A create_vm request: an Ubuntu VM named "web" in eu-1, with an IPv4 address.
CREATE = ["ubuntu-24.04", "web", None, None, True, True, "eu-1", False]


def call(rpc: RpcClient, method: str, message: Any = None) -> Any:
    return rpc.call(method, message).value()


def vm_id(record: list[Any]) -> uuid.UUID:
    return uuid.UUID(bytes=record[0])


def raw_http(service: LocalService, raw: bytes) -> bytes:
    """`raw` sent as is to the service's HTTP/1.1 port; all it answers until it closes."""
    with socket.create_connection(("127.0.0.1", service.http_port), timeout=5) as sock:
        sock.sendall(raw)
        chunks = []
        while data := sock.recv(65536):
            chunks.append(data)
        return b"".join(chunks)
