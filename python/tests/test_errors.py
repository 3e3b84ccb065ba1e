"""The exception classes of `vessa_sdk.errors`: which class each failure
raises, the attributes it carries, and the causes as notes."""

from __future__ import annotations

import builtins
import re
import socket
import sys
from pathlib import Path
from typing import Any

import pytest

import vessa_sdk
from support import frame
from vessa_sdk import Client, _vessa_sdk, errors
from vessa_sdk.testing import Cause, Hop, LocalService, RpcError

HOP = Hop("api", "list_regions", "Db", "pool exhausted", (Cause("Timeout", "after 5s"),))


def notes(e: BaseException) -> list[str]:
    return list(getattr(e, "__notes__", []))


@pytest.mark.parametrize(
    ("script", "cls", "kind", "status"),
    [
        ({"status": 402, "body": b"x"}, errors.PaymentRequiredError, "InsufficientCredits", 402),
        ({"error": RpcError.payment_required(), "status": 400}, errors.PaymentRequiredError, "Rpc", 400),
        ({"status": 401, "body": b"go away"}, errors.AuthenticationError, "Unauthorized", 401),
        ({"error": RpcError.forbidden("no")}, errors.AuthenticationError, "Rpc", 403),
        ({"error": RpcError.not_found("vm", "abc")}, errors.NotFoundError, "VmNotFound", 404),
        ({"error": RpcError.not_found("commit", "c")}, errors.NotFoundError, "CommitNotFound", 404),
        ({"error": RpcError.not_found("region", "r")}, errors.NotFoundError, "Rpc", 404),
        ({"status": 404, "body": b"nothing here"}, errors.NotFoundError, "RpcStatus", 404),
        ({"error": RpcError.conflict("in a 200"), "status": 200}, errors.ConflictError, "Rpc", 200),
        ({"error": RpcError.rate_limited(1500)}, errors.RateLimitedError, "Rpc", 429),
        ({"error": RpcError.invalid_request("bad")}, errors.InvalidRequestError, "Rpc", 400),
        ({"error": RpcError.unsupported_op("x")}, errors.InvalidRequestError, "Rpc", 501),
        ({"error": RpcError.capacity_exhausted("full")}, errors.CapacityError, "PlatformAtCapacity", 503),
        ({"error": RpcError.internal("boom")}, errors.ServerError, "Rpc", 500),
        ({"status": 503, "body": b"busy"}, errors.ServerError, "RpcStatus", 503),
        ({"status": 418, "body": b"teapot"}, errors.VessaError, "RpcStatus", 418),
        ({"status": 200, "body": b""}, errors.ProtocolError, "DeserializeResponse", 200),
    ],
)
def test_class_kind_and_status(any_client: Client, service: LocalService, script: dict[str, Any],
                               cls: type[errors.VessaError], kind: str, status: int) -> None:
    service.script("list_regions", times=1, **script)
    with pytest.raises(RuntimeError) as info:
        any_client.regions_json()
    e = info.value
    assert type(e) is cls and isinstance(e, vessa_sdk.VessaError)
    assert (e.kind, e.status) == (kind, status)
    assert message_pattern(kind).fullmatch(str(e)), (kind, str(e))
    # The id the call sent, so that a failure can be matched with the service's logs.
    assert e.request_id == service.received[-1].header("x-request-id")
    assert e.__cause__ is None and e.__context__ is None


def test_rate_limit_and_debug_trace(any_client: Client, service: LocalService) -> None:
    service.script("list_regions", times=1, error=RpcError.rate_limited(1500))
    with pytest.raises(errors.RateLimitedError) as limited:
        any_client.regions_json()
    assert limited.value.retry_after == 1.5 and limited.value.debug is None

    service.script("list_regions", times=1, error=RpcError.internal_detailed("boom", (HOP,)))
    with pytest.raises(errors.ServerError) as detailed:
        any_client.regions_json()
    assert str(detailed.value) == "internal error: boom"
    assert detailed.value.retry_after is None
    assert detailed.value.debug == {
        "hops": [{"service": "api", "operation": "list_regions", "kind": "Db", "message": "pool exhausted",
                  "causes": [{"kind": "Timeout", "message": "after 5s"}]}]
    }


def test_deserialize_failure_tells_why_in_notes(any_client: Client, service: LocalService) -> None:
    service.script("list_regions", times=1, body=frame("list_regions", [[[b"short", "x", "X", "up"]]]))
    with pytest.raises(errors.ProtocolError) as info:
        any_client.regions_json()
    assert str(info.value) == "failed to deserialize RPC response (method=list_regions)"
    [note] = notes(info.value)
    assert note.startswith("caused by: ") and len(note) > len("caused by: ")


def test_certificate_failure_tells_why_in_notes(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("SSL_CERT_FILE", "/nonexistent.pem")
    with pytest.raises(errors.TransportError) as info:
        Client(token="t", base_url="https://127.0.0.1:9")
    e = info.value
    assert str(e) == "failed to build HTTP client"
    assert (e.kind, e.status, e.request_id) == ("BuildHttpClient", None, None)
    assert notes(e)[0].startswith("caused by: cannot load trusted certificates"), notes(e)
    assert any("SSL_CERT_FILE=/nonexistent.pem" in n for n in notes(e)), notes(e)
    assert all(n.startswith("caused by: ") for n in notes(e))
    assert e.__cause__ is None and e.__context__ is None
    if sys.version_info >= (3, 11):
        import traceback

        assert "cannot load trusted certificates" in "".join(traceback.format_exception(e))


def test_refused_connection_is_a_connection_error(service: LocalService) -> None:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    client = Client(token=service.token, base_url=f"http://127.0.0.1:{port}")
    with pytest.raises(ConnectionError) as info:  # the builtin catches it too
        client.regions_json()
    e = info.value
    assert isinstance(e, errors.ConnectionError) and isinstance(e, errors.TransportError)
    assert str(e).startswith("connection failed\n")
    assert (e.kind, e.status) == ("Connection", None)
    assert e.request_id is not None


def test_vm_that_fails_to_start(any_client: Client, service: LocalService) -> None:
    service.set_schedule([("creating", 0.1), ("failed", None)], failure_reason="no disk")
    with pytest.raises(errors.VmStartError) as info:
        any_client.create("ubuntu-24.04", "local-1")
    assert str(info.value).endswith(" failed to start: no disk")
    assert (info.value.kind, info.value.status) == ("VmStartFailed", None)


def test_timeout_and_non_service_failures() -> None:
    # The request timeout takes 30 s to reach, so the mapping is checked directly.
    timed_out = errors._from_native("connection failed\n  x", "Connection", {"timed_out": True, "causes": []})
    assert type(timed_out) is errors.TimeoutError and isinstance(timed_out, builtins.TimeoutError)
    assert str(timed_out) == "connection failed\n  x"
    encode = errors._from_native("failed to encode Python SDK payload: x", None, {"category": "protocol"})
    assert type(encode) is errors.ProtocolError and encode.kind is None


# The SDK's own list of kinds: (name, message template, class name).
KINDS = {name: (text, cls) for name, text, cls in _vessa_sdk._error_kinds}


def message_pattern(kind: str) -> re.Pattern[str]:
    """The kind's template with each `{field}` standing for any text."""
    parts = re.split(r"\{\w+\}", KINDS[kind][0])
    return re.compile(".*".join(map(re.escape, parts)), re.S)


def test_every_kind_raises_the_class_the_sdk_names() -> None:
    assert len(KINDS) == len(_vessa_sdk._error_kinds) > 20  # each kind once
    generic = {"Rpc", "RpcStatus", "EndpointStatus"}  # decided by the document or the status
    for kind, (_, cls_name) in KINDS.items():
        cls = errors.class_for_kind(kind)
        assert cls is getattr(errors, cls_name) and cls_name in errors.__all__, kind
        assert (cls is errors.VessaError) == (kind in generic), kind
    for name in errors.__all__:
        assert getattr(vessa_sdk, name, None) is getattr(errors, name) or name == "class_for_kind"


def test_the_readme_gives_each_kind_its_class() -> None:
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    rows = [line.split("|")[1:3] for line in readme.splitlines() if line.startswith("| `")]
    for kind, (_, cls_name) in KINDS.items():
        if cls_name != "VessaError":  # those rows go by variant or status
            assert any(f"`{kind}`" in kinds and f"`{cls_name}`" in cls for kinds, cls in rows), kind


def test_star_import_brings_the_error_classes_but_never_shadows_builtins() -> None:
    namespace: dict[str, object] = {}
    exec("from vessa_sdk import *", namespace)
    shadowing = {"ConnectionError", "TimeoutError"}
    for name in errors.__all__:
        if name == "class_for_kind":
            continue
        assert (name in namespace) == (name not in shadowing), name
    assert namespace["Client"] is vessa_sdk.Client
