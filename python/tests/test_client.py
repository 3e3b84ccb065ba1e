"""Client against the local service: base_url, get, create, the two lists,
the texts of SDK failures as Python sees them, and the bad input it refuses."""

from __future__ import annotations

import gc
import re
import socket
import uuid
from typing import Any

import cbor2
import pytest

from support import (
    branch_value,
    doc,
    frame,
    make_client,
)
import vessa_sdk
from vessa_sdk import Branch, Client
from vessa_sdk.testing import Cause, Hop, LocalService, RpcError, VmStatus




def regions_text(service: LocalService) -> str:
    return "[" + ",".join(
        f'{{"display_name":"{r.display_name}","id":"{r.id}","slug":"{r.slug}","status":"{r.status}"}}'
        for r in service.state.regions) + "]"


def free_tcp_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


# --- transports, base_url, construction sends nothing ----------------------------


@pytest.mark.parametrize(
    ("url", "protocol"),
    [("https_url", "h3"), ("http_url", "http/1.1"), ("HTTPS", "h3")],
    ids=["https", "http", "upper-case-scheme"],
)
def test_transport_follows_the_scheme(service: LocalService, url: str, protocol: str) -> None:
    base = service.https_url.replace("https", "HTTPS") if url == "HTTPS" else getattr(service, url)
    c = Client(token=service.token, base_url=base)
    assert c.base_url() == base
    assert service.received == []  # neither construction nor base_url sends anything
    assert c.regions_json() == regions_text(service)
    (request,) = service.received
    assert (request.protocol, request.http_method, request.path) == (protocol, "POST", "/rpc")
    assert request.header("authorization") == f"Bearer {service.token}"


def test_base_url_is_kept_as_given(service: LocalService) -> None:
    # A trailing slash is not normalised away: the RPC path gets two slashes.
    c = Client(token=service.token, base_url=service.http_url + "/")
    assert c.base_url() == service.http_url + "/"
    with pytest.raises(RuntimeError) as info:
        c.regions_json()
    assert str(info.value) == "RPC request failed: HTTP 404 Not Found - not found\n"
    assert [r.path for r in service.received] == ["//rpc"]


def test_wrong_token_is_unauthorized(service: LocalService) -> None:
    c = Client(token="not-the-token", base_url=service.https_url)
    with pytest.raises(RuntimeError, match="^unauthorized: invalid API token$"):
        c.branches_json()


def test_unreachable_server_gives_the_connection_diagnostic(service: LocalService) -> None:
    port = free_tcp_port()  # nothing listens there any more
    c = Client(token="t", base_url=f"http://127.0.0.1:{port}")
    with pytest.raises(RuntimeError) as info:
        c.regions_json()
    assert re.fullmatch(
        f"connection failed\n\n  server: http://127\\.0\\.0\\.1:{port}/rpc\n  error: [^\n]+\n\n"
        f"  address: IPv4  127\\.0\\.0\\.1:{port}",
        str(info.value)), str(info.value)


def test_server_text_that_is_not_a_url(service: LocalService) -> None:
    c = Client(token="t", base_url="not a url")  # accepted; the first request fails
    assert c.base_url() == "not a url"
    with pytest.raises(RuntimeError) as info:
        c.regions_json()
    assert str(info.value).startswith(("failed to send request\n", "connection failed\n"))
    assert "\n  server: not a url/rpc\n" in str(info.value) + "\n"


# --- regions_json, branches_json -------------------------------------------------


def test_regions_json(any_client: Client, service: LocalService) -> None:
    assert any_client.regions_json() == regions_text(service)
    assert service.calls("list_regions")[0].message == []


def test_branches_json(any_client: Client, service: LocalService) -> None:
    assert any_client.branches_json() == "[]"
    vms = [service.add_vm(name="a"), service.add_vm(name="b", ipv4=True, region=None),
           service.add_vm(name="c", status="stopped")]
    assert any_client.branches_json() == "[" + ",".join(doc(branch_value(v)) for v in vms) + "]"
    # No status filter: null, then the boolean false.
    assert [r.message for r in service.calls("list_vms")] == [[None, False]] * 2


def test_empty_region_list(client: Client, service: LocalService) -> None:
    service.state.regions = []
    assert client.regions_json() == "[]"


def test_bare_cbor_answer_without_a_frame(client: Client, service: LocalService) -> None:
    service.script("list_regions", times=1, body=cbor2.dumps([[]]))
    assert client.regions_json() == "[]"


# --- SDK failures as Python sees them --------------------------------------------

HOP = Hop("api", "list_regions", "db", "timeout", (Cause("io", "reset"),))


@pytest.mark.parametrize(
    ("script", "text"),
    [
        ({"status": 402, "body": b"whatever"}, "insufficient credits (0 remaining)"),
        ({"error": RpcError.payment_required()}, "insufficient credits (0 remaining)"),
        ({"status": 401, "body": b"go away"}, "unauthorized: go away"),
        ({"error": RpcError.unauthorized("token expired")}, "unauthorized: token expired"),
        ({"status": 503, "body": b"busy"}, "RPC request failed: HTTP 503 Service Unavailable - busy"),
        ({"status": 599, "body": b"odd"}, "RPC request failed: HTTP 599 <unknown status code> - odd"),
        ({"status": 500, "body": b"bad \xff byte"},
         "RPC request failed: HTTP 500 Internal Server Error - bad \ufffd byte"),
        ({"error": RpcError.not_found("vm", "abc")}, "VM 'abc' not found"),
        ({"error": RpcError.not_found("volume", "v1")}, "volume 'v1' not found"),
        ({"error": RpcError.not_found("snapshot", "s1")}, "snapshot 's1' not found"),
        ({"error": RpcError.not_found("branch", "b1")}, "branch 'b1' not found"),
        ({"error": RpcError.not_found("commit", "c1")}, "commit 'c1' not found"),
        ({"error": RpcError.not_found("vms", "abc")}, "vms 'abc' not found"),  # unmapped: own text
        ({"error": RpcError.not_found("region", "r")}, "region 'r' not found"),
        ({"error": RpcError.capacity_exhausted("no hosts")}, "platform at capacity: no hosts"),
        ({"error": RpcError.payment_required(), "status": 400}, "payment required"),
        ({"error": RpcError.invalid_request("bad")}, "invalid request: bad"),
        ({"error": RpcError.internal("boom")}, "internal error: boom"),
        ({"error": RpcError.internal_detailed("boom", (HOP,))}, "internal error: boom"),
        ({"error": RpcError.unsupported_op("list_regions")}, "unsupported operation: list_regions"),
        ({"error": RpcError.rate_limited(1500)}, "rate limited (retry after 1500ms)"),
        ({"error": RpcError.conflict("busy")}, "conflict: busy"),
        ({"error": RpcError.forbidden("no")}, "forbidden: no"),
        ({"error": RpcError.conflict("in a 200"), "status": 200}, "conflict: in a 200"),
        ({"status": 200, "body": b""}, "failed to deserialize RPC response (method=list_regions)"),
        ({"body": frame("list_regions", [[[b"short", "x", "X", "up"]]])},
         "failed to deserialize RPC response (method=list_regions)"),
    ],
)
def test_sdk_error_texts(any_client: Client, service: LocalService, script: dict[str, Any],
                         text: str) -> None:
    service.script("list_regions", times=1, **script)
    with pytest.raises(RuntimeError) as info:
        any_client.regions_json()
    assert isinstance(info.value, vessa_sdk.VessaError)  # a subclass of RuntimeError
    assert str(info.value) == text
    assert info.value.__cause__ is None and info.value.__context__ is None
    # The failure touched nothing: the same client answers at once.
    assert any_client.regions_json() == regions_text(service)


# --- get -------------------------------------------------------------------------

ID = "0123abcd-89ab-cdef-0123-456789abcdef"


@pytest.mark.parametrize(
    "text",
    [ID, ID.upper(), ID.replace("-", ""), ID.replace("-", "").upper(), "{" + ID + "}",
     "{" + ID.upper() + "}", "urn:uuid:" + ID, "urn:uuid:" + ID.upper()],
)
def test_get_accepts_every_uuid_form(client: Client, service: LocalService, text: str) -> None:
    b = client.get(text)
    assert type(b) is Branch
    assert b.id == ID
    assert client.get(id=text).id == ID
    assert service.received == []


@pytest.mark.parametrize(
    ("text", "reason"),
    [
        ("not-a-uuid", "invalid character: found `n` at 1"),
        ("1234", "invalid length: expected length 32 for simple format, found 4"),
        ("", "invalid length: expected length 32 for simple format, found 0"),
        (ID.replace("-", "") + "0", "invalid length: expected length 32 for simple format, found 33"),
        ("1-2-3", "invalid group count: expected 5, found 3"),
        (ID + "-0", "invalid group count: expected 5, found 6"),
        ("0123abcd-89a-cdef-0123-456789abcdef", "invalid group length in group 1: expected 4, found 3"),
        ("0123abcd-89ab-cdef-0123-456789abcde", "invalid group length in group 4: expected 12, found 11"),
        ("0123abcd-89ab-cdef-0123-456789abcdeg", "invalid character: found `g` at 36"),
        ("{0123abcd-89ab-cdef-0123-456789abcdeg}", "invalid character: found `g` at 37"),
        ("urn:uuid:x123abcd-89ab-cdef-0123-456789abcdef", "invalid character: found `x` at 10"),
        (" " + ID, "invalid character: found ` ` at 1"),
        ("0123abcd\u00e9", "invalid character: found `\u00e9` at 9"),
    ],
)
def test_get_rejects_what_is_not_a_uuid(client: Client, service: LocalService, text: str,
                                        reason: str) -> None:
    with pytest.raises(ValueError) as info:
        client.get(text)
    assert type(info.value) is ValueError
    assert str(info.value) == f"invalid UUID '{text}': {reason}"
    assert service.received == []
    assert client.get(ID).id == ID


# --- create ----------------------------------------------------------------------


def only_vm(service: LocalService) -> uuid.UUID:
    (vm_id,) = service.state.vms
    return vm_id


def test_create_waits_until_running(any_client: Client, service: LocalService) -> None:
    b = any_client.create("ubuntu-24.04", "local-1")
    vm_id = only_vm(service)
    assert type(b) is Branch and b.id == str(vm_id)
    assert service.vm(vm_id).record.status == VmStatus.running
    (create,) = service.calls("create_vm")
    assert create.message == ["ubuntu-24.04", None, None, None, None, True, "local-1", False]
    lookups = service.calls("get_vm")
    assert lookups and all(r.message == [vm_id.bytes] for r in lookups)


def test_create_without_waiting(client: Client, service: LocalService) -> None:
    service.set_schedule([("creating", None)])  # no race with the VM's own progress
    b = client.create("img", "eu-1", "web", True, wait_until_ready=False, disable_golden=True)
    vm_id = only_vm(service)
    assert b.id == str(vm_id)
    assert service.vm(vm_id).record.status == VmStatus.creating
    assert [r.rpc_method for r in service.received] == ["create_vm"]
    assert service.received[0].message == ["img", "web", None, None, True, False, "eu-1", True]


def test_create_with_explicit_nones(client: Client, service: LocalService) -> None:
    client.create(image="img", region="us-1", name=None, ipv4=None, wait_until_ready=False)
    assert service.received[0].message == ["img", None, None, None, None, False, "us-1", False]


@pytest.mark.parametrize(
    ("prepare", "text"),
    [
        (lambda s: s.set_schedule([("creating", 0.2), ("failed", None)], "disk full"),
         "VM {id} failed to start: disk full"),
        (lambda s: s.set_schedule([("starting", 0.1), ("failed", None)]),
         "VM {id} failed to start: "),
        # The VM vanishes while the client waits for it.
        (lambda s: s.script("get_vm", times=1, body=frame("get_vm", [])), "VM '{id}' not found"),
        (lambda s: s.script("get_vm", times=1, status=503, body=b"busy"),
         "RPC request failed: HTTP 503 Service Unavailable - busy"),
    ],
    ids=["failed", "failed-without-reason", "vanished", "lookup-fails"],
)
def test_create_wait_failures(client: Client, service: LocalService, prepare: Any, text: str) -> None:
    prepare(service)
    with pytest.raises(RuntimeError) as info:
        client.create("img", "local-1")
    # The VM stays on the service; the text names it in canonical form.
    vm_id = only_vm(service)
    assert str(info.value) == text.format(id=vm_id)


def test_create_refused_by_the_service(client: Client, service: LocalService) -> None:
    with pytest.raises(RuntimeError, match="^region 'mars-1' not found$"):
        client.create("img", "mars-1")
    with pytest.raises(RuntimeError, match="^invalid request: image must not be empty$"):
        client.create("", "local-1", wait_until_ready=False)
    assert service.state.vms == {}
    assert service.calls("get_vm") == []


# --- independence and lifetime ---------------------------------------------------


def test_two_clients_are_independent(service: LocalService) -> None:
    first, second = make_client(service), make_client(service, "http/1.1")
    vm = service.add_vm()
    b = first.get(str(vm.id))
    del first
    gc.collect()
    assert second.regions_json() == regions_text(service)
    assert b.get_json() == doc(branch_value(vm))


# --- bad input -------------------------------------------------------------------

CONVERSION_ERRORS: list[tuple[str, tuple[Any, ...], dict[str, Any], type[BaseException], str]] = [
    ("get", (), {}, TypeError, "Client.get() missing 1 required positional argument: 'id'"),
    ("get", (ID, ID), {}, TypeError, "Client.get() takes 1 positional argument but 2 were given"),
    ("get", (ID,), {"id": ID}, TypeError, "Client.get() got multiple values for argument 'id'"),
    ("get", (), {"uuid": ID}, TypeError, "Client.get() got an unexpected keyword argument 'uuid'"),
    ("get", (1,), {}, TypeError, "argument 'id': 'int' object cannot be converted to str"),
    ("get", (uuid.UUID(ID),), {}, TypeError, "argument 'id': 'UUID' object cannot be converted to str"),
    ("get", ("\ud800",), {}, UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    ("create", (), {}, TypeError,
     "Client.create() missing 2 required positional arguments: 'image' and 'region'"),
    # Call shape before conversion: the missing region, not the type of 1.
    ("create", (1,), {}, TypeError, "Client.create() missing 1 required positional argument: 'region'"),
    ("create", ("i", "r", None, None, True, False, 1), {}, TypeError,
     "Client.create() takes from 2 to 6 positional arguments but 7 were given"),
    ("create", ("i",), {"image": "i", "region": "r"}, TypeError,
     "Client.create() got multiple values for argument 'image'"),
    ("create", ("i", "r"), {"wait": False}, TypeError,
     "Client.create() got an unexpected keyword argument 'wait'"),
    ("create", (1, 2), {}, TypeError, "argument 'image': 'int' object cannot be converted to str"),
    ("create", ("i", None), {}, TypeError, "argument 'region': 'NoneType' object cannot be converted to str"),
    ("create", ("i", "r", b"n"), {}, TypeError, "argument 'name': 'bytes' object cannot be converted to str"),
    ("create", ("i", "r"), {"ipv4": 0}, TypeError, "argument 'ipv4': 'int' object cannot be converted to bool"),
    ("create", ("i", "r"), {"ipv4": "yes"}, TypeError,
     "argument 'ipv4': 'str' object cannot be converted to bool"),
    ("create", ("i", "r"), {"wait_until_ready": None}, TypeError,
     "argument 'wait_until_ready': 'NoneType' object cannot be converted to bool"),
    ("create", ("i", "r"), {"wait_until_ready": 1}, TypeError,
     "argument 'wait_until_ready': 'int' object cannot be converted to bool"),
    ("create", ("i", "r"), {"disable_golden": 1}, TypeError,
     "argument 'disable_golden': 'int' object cannot be converted to bool"),
    ("create", ("i", "r"), {"disable_golden": None}, TypeError,
     "argument 'disable_golden': 'NoneType' object cannot be converted to bool"),
    ("create", ("i\udc80", "r"), {}, UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\udc80' in position 1: surrogates not allowed"),
    # Parameters convert in order: the bad image is reported, not the bad flag.
    ("create", (1, "r"), {"disable_golden": 1}, TypeError,
     "argument 'image': 'int' object cannot be converted to str"),
    ("base_url", (1,), {}, TypeError, "Client.base_url() takes no arguments (1 given)"),
    ("branches_json", (1,), {}, TypeError, "Client.branches_json() takes no arguments (1 given)"),
    ("regions_json", (), {"region": "x"}, TypeError, "Client.regions_json() takes no keyword arguments"),
]


@pytest.mark.parametrize(("method", "args", "kwargs", "error", "text"), CONVERSION_ERRORS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CONVERSION_ERRORS)])
def test_bad_input_sends_nothing(client: Client, service: LocalService, method: str,
                                 args: tuple[Any, ...], kwargs: dict[str, Any],
                                 error: type[BaseException], text: str) -> None:
    with pytest.raises(error) as info:
        getattr(client, method)(*args, **kwargs)
    assert type(info.value) is error
    assert str(info.value) == text
    assert service.received == []
    assert service.state.vms == {}
    assert client.regions_json() == regions_text(service)
