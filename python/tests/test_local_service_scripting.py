"""What tests make the local service do and see: the requests it recorded,
scripted answers, and both over its HTTP control endpoint."""

from __future__ import annotations

import asyncio
import json
import time
import uuid
from typing import Any

import pytest

from support import call, raw_http, vm_id
from vessa_sdk.testing import (
    ERROR_KIND,
    LocalService,
    RpcClient,
    RpcError,
    StreamResetError,
    VmStatus,
    encode_frame,
)
from vessa_sdk.testing.records import VmRecord

# --- recording ---------------------------------------------------------------

def test_requests_are_recorded(service: LocalService, rpc: RpcClient) -> None:
    rpc.call("list_vms", [None, False], headers=[("idempotency-key", "k1")])
    rpc.call("list_regions")
    first, second = service.received
    assert (first.protocol, first.http_method, first.path) == ("h3", "POST", "/rpc")
    assert (first.rpc_method, first.frame_kind, first.message) == ("list_vms", 1, [None, False])
    assert first.header("Authorization") == "Bearer local-token"
    assert first.header("idempotency-key") == "k1"
    assert first.body == encode_frame("list_vms", b"\x82\xf6\xf4", 1)
    # The second connection resumed the first one's session and sent early data.
    assert (first.early_data, second.early_data) == (False, True)
    assert [r.rpc_method for r in service.calls("list_regions")] == ["list_regions"]


# --- scripting -----------------------------------------------------------------

TWO_FRAMES = encode_frame("get_vm", b"\x81\xf6") + encode_frame("get_vm", b"\x81\xf6")


@pytest.mark.parametrize("script,status,body", [
    ({"status": 503, "body": b"busy"}, 503, b"busy"),
    ({"status": 402}, 402, b""),
    ({"body": TWO_FRAMES}, 200, TWO_FRAMES),
    ({"error": RpcError.not_found("vm", "abc")}, 404,
     encode_frame("get_vm", RpcError.not_found("vm", "abc").encode(), ERROR_KIND)),
    ({"error": RpcError.payment_required(), "status": 200}, 200,
     encode_frame("get_vm", b"\x82\x02\xf6", ERROR_KIND)),
    ({"body": b"\x81\xf6", "trickle": 0.01}, 200, b"\x81\xf6"),
])
@pytest.mark.parametrize("scheme", ["https", "http"])
def test_scripted_answers(service: LocalService, scheme: str, script: dict[str, Any],
                          status: int, body: bytes) -> None:
    url = service.https_url if scheme == "https" else service.http_url
    client = RpcClient(url, service.token, ca_file=service.ca_file)
    service.script("get_vm", times=1, **script)
    reply = client.call("get_vm", [uuid.uuid4().bytes])
    assert (reply.status, reply.body) == (status, body)
    assert client.call("get_vm", [uuid.uuid4().bytes]).value() == []  # used up


def test_script_matching(service: LocalService, rpc: RpcClient, vm: VmRecord) -> None:
    service.script("get_vm", times=None, status=500)
    service.script(times=None, status=418)
    assert rpc.call("get_vm", [vm.id.bytes]).status == 500
    assert rpc.call("get_vm", [vm.id.bytes]).status == 500  # `times=None`: stays
    assert rpc.call("list_vms", [None, False]).status == 418
    service.clear_scripts()
    assert rpc.call("get_vm", [vm.id.bytes]).status == 200


def test_scripted_delay_keeps_the_normal_answer(service: LocalService, rpc: RpcClient,
                                                vm: VmRecord) -> None:
    service.script("get_vm", times=1, delay=0.3)
    started = time.monotonic()
    value = call(rpc, "get_vm", [vm.id.bytes])
    assert time.monotonic() - started >= 0.3
    assert vm_id(value[0]) == vm.id


@pytest.mark.parametrize("protocol", ["h3", "http/1.1"])
def test_scripted_reset_and_hang(service: LocalService, protocol: str) -> None:
    client = service.client(protocol)
    service.script("list_vms", times=1, reset=0x10B)  # H3_REQUEST_CANCELLED
    with pytest.raises(ConnectionError) as reset:
        client.call("list_vms", [None, False])
    if protocol == "h3":
        assert isinstance(reset.value, StreamResetError) and reset.value.code == 0x10B

    # Only the call that hangs gets the short timeout: on a busy machine a
    # handshake alone can take longer than that.
    service.script("list_vms", times=1, hang=True)
    with pytest.raises((TimeoutError, asyncio.TimeoutError)):
        service.client(protocol, timeout=0.5).call("list_vms", [None, False])
    assert call(client, "list_vms", [None, False]) == [[]]  # the service is still fine


# --- the control endpoint --------------------------------------------------------

def test_control_endpoint(service: LocalService) -> None:
    def control(method: str, path: str, data: Any = None) -> tuple[int, Any]:
        body = b"" if data is None else json.dumps(data).encode()
        answer = raw_http(service, f"{method} /_control/{path} HTTP/1.1\r\nHost: x\r\n"
                           f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)
        head, _, payload = answer.partition(b"\r\n\r\n")
        return int(head.split()[1]), json.loads(payload)

    assert control("GET", "info")[1]["https_url"] == service.https_url
    status, added = control("POST", "vms", {"name": "ctl", "status": "starting"})
    assert (status, added["status"]) == (200, "starting")
    assert control("POST", f"vms/{added['id']}/status",
                   {"status": "failed", "failure_reason": "no disk"})[1]["failure_reason"] == "no disk"
    assert control("POST", "scripts", {"method": "get_vm", "times": 1, "status": 502,
                                       "body_text": "bad gateway"}) == (200, {"ok": True})
    client = RpcClient(service.http_url, service.token)
    reply = client.call("get_vm", [uuid.UUID(added["id"]).bytes])
    assert (reply.status, reply.body) == (502, b"bad gateway")
    failed = client.call("get_vm", [uuid.UUID(added["id"]).bytes]).value()[0]
    assert (failed[3], failed[16]) == (VmStatus.failed, "no disk")
    (recorded, _) = control("GET", "received")[1]
    assert recorded["rpc_method"] == "get_vm"
    assert recorded["message"] == [{"hex": uuid.UUID(added["id"]).hex}]
    # SDK names, `times` 1 by default, and error documents by their fields.
    vm_bytes = uuid.UUID(added["id"]).bytes
    assert control("POST", "scripts", {"method": "get_json", "error": {
        "variant": "NotFound", "fields": ["vm", "x"]}}) == (200, {"ok": True})
    assert client.call("get_vm", [vm_bytes]).error == RpcError.not_found("vm", "x")
    assert client.call("get_vm", [vm_bytes]).status == 200
    assert control("POST", "scripts", {"error": {"variant": "NotFound", "fields": ["vm"]}}) == (
        400, {"error": 'ValueError: NotFound takes the fields [resource (str), id (str)], got ["vm"]'})
    assert control("POST", "scripts", {"error": {"variant": "RateLimited", "fields": ["1"]}})[0] == 400
    assert control("POST", "scripts", {"method": "exec_jsn"})[0] == 400
    assert control("POST", "scripts", {"sttus": 1})[0] == 400
    assert control("POST", "nothing")[0] == 404
    assert control("POST", "reset") == (200, {"ok": True})
    assert client.call("list_vms", [None, False]).value() == [[]]
