"""The control endpoint: JSON over HTTP/1.1, for driving a service that runs in
another process. Served to loopback clients only.

    GET  /_control/info                 URLs, token and CA file of this service
    POST /_control/reset                forget VMs, scripts and received requests
    POST /_control/scripts              add a script (JSON fields as `Script`, below)
    POST /_control/scripts/clear        drop all scripts
    GET  /_control/received             the received requests, oldest first
    POST /_control/received/clear       forget the received requests
    POST /_control/vms                  add a VM: {"image", "name", "region", "ipv4",
                                        "status", "failure_reason", "id"}, all optional
    POST /_control/vms/<id>/status      {"status": "failed", "failure_reason": "..."}
    POST /_control/schedule             {"ready_after": 0.4} or {"stages": [["creating", 0.2],
                                        ["starting", 0.2], ["running", null]],
                                        "failure_reason": null}

A script is {"method": "get_vm", "times": 1, "status": 500, "body_hex": "...",
"body_text": "...", "error": {"variant": "NotFound", "fields": ["vm", "..."]},
"delay": 1.5, "reset": 268, "hang": true, "trickle": 0.01}; every field is
optional, "method" (an SDK or wire method name) defaults to "*" (every method),
"times" to 1 (null: until cleared). An error's "fields" are its variant's, in
order (`VARIANT_FIELDS`).
"""

from __future__ import annotations

import json
import uuid
from typing import Any

from .errors import VARIANT_FIELDS, RpcError
from .messages import VmStatus
from .records import VmRecord
from .scripting import ANY_METHOD, RecordedRequest, Script
from .service import ServiceCore
from .state import Stage, default_schedule

__all__ = ["CONTROL_PREFIX", "handle_control", "recorded_to_json", "script_from_json",
           "vm_to_json"]

CONTROL_PREFIX = "/_control/"


class _ControlError(Exception):
    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


def jsonable(value: Any) -> Any:
    """Decoded CBOR as JSON: byte strings become {"hex": "..."}."""
    if isinstance(value, bytes):
        return {"hex": value.hex()}
    if isinstance(value, list | tuple):
        return [jsonable(v) for v in value]
    if isinstance(value, dict):
        return {str(k): jsonable(v) for k, v in value.items()}
    if value is None or isinstance(value, bool | int | float | str):
        return value
    return repr(value)


def recorded_to_json(r: RecordedRequest) -> dict[str, Any]:
    return {
        "protocol": r.protocol,
        "http_method": r.http_method,
        "path": r.path,
        "headers": [list(h) for h in r.headers],
        "body_hex": r.body.hex(),
        "rpc_method": r.rpc_method,
        "frame_kind": r.frame_kind,
        "message": jsonable(r.message),
        "early_data": r.early_data,
        "received_at": r.received_at,
    }


def vm_to_json(vm: VmRecord) -> dict[str, Any]:
    return {
        "id": str(vm.id),
        "name": vm.name,
        "image": vm.image,
        "status": vm.status.name,
        "failure_reason": vm.failure_reason,
        "region": None if vm.region is None else vm.region.slug,
    }


def _status(name: Any) -> VmStatus:
    try:
        return VmStatus[str(name)]
    except KeyError:
        raise _ControlError(400, f"unknown VM status {name!r}") from None


def script_from_json(data: dict[str, Any]) -> Script:
    known = {"method", "times", "status", "body_hex", "body_text", "error", "delay", "reset",
             "hang", "trickle"}
    unknown = set(data) - known
    if unknown:
        raise ValueError(f"unknown script fields: {', '.join(sorted(unknown))}")
    body: bytes | None = None
    if "body_hex" in data:
        body = bytes.fromhex(data["body_hex"])
    if "body_text" in data:
        body = (body or b"") + str(data["body_text"]).encode()
    error = None
    if data.get("error") is not None:
        error = _error_from_json(data["error"])
    return Script(
        method=data.get("method", ANY_METHOD),
        times=data.get("times", 1),
        status=data.get("status"),
        body=body,
        error=error,
        delay=float(data.get("delay", 0.0)),
        reset=data.get("reset"),
        hang=bool(data.get("hang", False)),
        trickle=data.get("trickle"),
    )


def _error_from_json(doc: dict[str, Any]) -> RpcError:
    variant = doc["variant"]
    names = VARIANT_FIELDS.get(variant)
    if names is None:
        raise ValueError(f"unknown error variant {variant!r}; known: {', '.join(VARIANT_FIELDS)}")
    fields = tuple(doc.get("fields", ()))
    wanted = [int if name == "retry_after_ms" else str for name in names]
    if len(fields) != len(names) or any(type(f) is not t for f, t in zip(fields, wanted)):
        shown = ", ".join(f"{n} ({t.__name__})" for n, t in zip(names, wanted)) or "none"
        raise ValueError(f"{variant} takes the fields [{shown}], got {json.dumps(list(fields))}")
    return RpcError(variant, fields)


def _route(core: ServiceCore, method: str, path: str, data: Any) -> Any:
    state = core.state
    parts = [p for p in path[len(CONTROL_PREFIX):].split("?", 1)[0].split("/") if p]
    route = (method, *parts)
    if route == ("GET", "info"):
        return core.info
    if route == ("POST", "reset"):
        state.reset()
        core.book.clear_scripts()
        core.book.clear_received()
        return {"ok": True}
    if route == ("POST", "scripts"):
        core.book.add(script_from_json(data))
        return {"ok": True}
    if route == ("POST", "scripts", "clear"):
        core.book.clear_scripts()
        return {"ok": True}
    if route == ("GET", "received"):
        return [recorded_to_json(r) for r in core.book.received]
    if route == ("POST", "received", "clear"):
        core.book.clear_received()
        return {"ok": True}
    if route == ("POST", "vms"):
        status = data.get("status", "running")
        vm = state.new_vm(
            image=data.get("image", "ubuntu-24.04"),
            name=data.get("name"),
            region=data.get("region", "local-1"),
            ipv4=bool(data.get("ipv4", False)),
            status=None if status is None else _status(status),
            failure_reason=data.get("failure_reason"),
            vm_id=uuid.UUID(data["id"]) if data.get("id") else None,
        )
        return vm_to_json(vm.record)
    if len(route) == 4 and route[:2] == ("POST", "vms") and route[3] == "status":
        vm_id = uuid.UUID(route[2])
        try:
            state.set_status(vm_id, _status(data.get("status")), data.get("failure_reason"))
        except KeyError:
            raise _ControlError(404, f"no VM {vm_id}") from None
        updated = state.get(vm_id)
        assert updated is not None
        return vm_to_json(updated.record)
    if route == ("POST", "schedule"):
        if "stages" in data:
            stages = [Stage(_status(s), None if t is None else float(t)) for s, t in data["stages"]]
        else:
            stages = default_schedule(float(data.get("ready_after", state.ready_after)))
        state.set_schedule(stages, data.get("failure_reason"))
        return {"ok": True}
    raise _ControlError(404, f"no control route {method} {path}")


def handle_control(core: ServiceCore, method: str, path: str, body: bytes) -> tuple[int, bytes]:
    """Answer one control request; returns the HTTP status and a JSON body."""
    try:
        data = json.loads(body) if body.strip() else {}
        if not isinstance(data, dict):
            raise _ControlError(400, "expected a JSON object")
        result = _route(core, method, path, data)
        status = 200
    except _ControlError as e:
        status, result = e.status, {"error": str(e)}
    except (ValueError, KeyError, TypeError) as e:
        status, result = 400, {"error": f"{type(e).__name__}: {e}"}
    return status, json.dumps(result).encode() + b"\n"

