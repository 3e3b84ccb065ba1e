"""What a pure-Python client does with a list_vms answer to hand out the same
JSON text as `Client.branches_json()`: cbor2, then dicts, then json.dumps."""

from __future__ import annotations

import json
import uuid
from typing import Any

import cbor2

from vessa_sdk.testing import VmStatus, parse_frames


def _uuid(raw: bytes | None) -> str | None:
    return None if raw is None else str(uuid.UUID(bytes=raw))


def _region(r: list[Any] | None) -> dict[str, Any] | None:
    if r is None:
        return None
    return {"id": _uuid(r[0]), "slug": r[1], "display_name": r[2], "status": r[3]}


def _branch(v: list[Any]) -> dict[str, Any]:
    return {
        "id": _uuid(v[0]), "name": v[1], "image": v[2], "status": VmStatus(v[3]).name,
        "ipv6": v[4], "ipv4": v[5], "subdomain": v[6], "memory_mib": v[7], "cpu_cores": v[8],
        "ephemeral": v[9], "snapshot_key": v[10], "fork_parent_vm_id": _uuid(v[11]),
        "fork_base_lsn_ns": v[12], "attach_token": v[13], "started_at": v[14],
        "stopped_at": v[15], "failure_reason": v[16], "created_at": v[17], "updated_at": v[18],
        "region": _region(v[19]), "owner_id": _uuid(v[21]),
    }


def branches_json(body: bytes) -> str:
    """The response body of list_vms (one frame) as `branches_json()` text."""
    message = cbor2.loads(parse_frames(body)[0].body)
    return json.dumps([_branch(v) for v in message[0]], sort_keys=True, separators=(",", ":"),
                      ensure_ascii=False)
