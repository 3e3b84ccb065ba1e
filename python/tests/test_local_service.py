"""The local stand-in service, driven through its own aioquic client."""

from __future__ import annotations

import asyncio
import json
import os
import socket
import subprocess
import sys
import time
import uuid
from typing import Any, Callable

import cbor2
import pytest

from vessa_sdk.testing import (
    ERROR_KIND,
    RESPONSE_KIND,
    LocalService,
    RpcClient,
    RpcError,
    StreamResetError,
    VmStatus,
    encode_frame,
    parse_frames,
)
from vessa_sdk.testing.frames import FrameError
from vessa_sdk.testing.records import VmRecord

VM_FIELDS = 22


@pytest.fixture
def rpc(service: LocalService) -> RpcClient:
    return RpcClient(service.https_url, service.token, ca_file=service.ca_file)


def call(rpc: RpcClient, method: str, message: Any = None) -> Any:
    return rpc.call(method, message).value()


def vm_id(record: list[Any]) -> uuid.UUID:
    return uuid.UUID(bytes=record[0])


# --- every method's happy path over HTTP/3 -----------------------------------

def _region_list(value: Any, vm: VmRecord) -> None:
    (regions,) = value
    assert [r[1] for r in regions] == ["local-1", "eu-1", "us-1", "ap-1"]
    assert all(len(r) == 4 and len(r[0]) == 16 for r in regions)


def _one_vm(value: Any, vm: VmRecord) -> None:
    (vms,) = value
    assert [vm_id(v) for v in vms] == [vm.id]


def _created(value: Any, vm: VmRecord) -> None:
    (record,) = value
    assert len(record) == VM_FIELDS
    assert record[1:4] == ["web", "ubuntu-24.04", VmStatus.creating]
    assert record[5] is not None  # ipv4 was asked for
    assert record[19][1] == "eu-1"


def _same_vm(status: VmStatus) -> Callable[[Any, VmRecord], None]:
    def check(value: Any, vm: VmRecord) -> None:
        (record,) = value
        assert len(record) == VM_FIELDS and vm_id(record) == vm.id and record[3] == status
    return check


CREATE = ["ubuntu-24.04", "web", None, None, True, True, "eu-1", False]

HAPPY = [
    ("list_regions", lambda v: [], _region_list),
    ("list_vms", lambda v: [None, False], _one_vm),
    ("create_vm", lambda v: CREATE, _created),
    ("get_vm", lambda v: [v], _same_vm(VmStatus.running)),
    ("stop_vm", lambda v: [v], _same_vm(VmStatus.stopped)),
    ("snapshot_vm", lambda v: [v], lambda value, vm: value[0][10].startswith("snapshots/")),
    ("delete_vm", lambda v: [v], lambda value, vm: value == [True]),
    ("list_vm_snapshots", lambda v: [v], lambda value, vm: value == [[]]),
    ("exec_vm", lambda v: [v, ["echo", "hi"]], lambda value, vm: value == [0, "hi\n", ""]),
    ("vm_logs", lambda v: [v, 1], lambda value, vm: len(value[0]) == 1 and len(value[0][0]) == 4),
    ("vm_fs_list", lambda v: [v, "/etc"], lambda value, vm: [e[0] for e in value[0]] == ["hostname"]),
    ("vm_fs_read", lambda v: [v, "/etc/hostname"], lambda value, vm: value == ["/etc/hostname", "box\n"]),
    ("vm_fs_write", lambda v: [v, "/tmp/é", "héllo"], lambda value, vm: value == [6]),
    ("set_vm_secret", lambda v: [v, "K", "V"], lambda value, vm: value == [True]),
    ("list_vm_secrets", lambda v: [v], lambda value, vm: value == [[]]),
    ("delete_vm_secret", lambda v: [v, "K"], lambda value, vm: value == [False]),
]


@pytest.mark.parametrize("method,request_for,check", HAPPY, ids=[h[0] for h in HAPPY])
def test_each_method_answers(service: LocalService, rpc: RpcClient, vm: VmRecord, method: str,
                             request_for: Callable[[bytes], Any],
                             check: Callable[[Any, VmRecord], Any]) -> None:
    reply = rpc.call(method, request_for(vm.id.bytes))
    assert reply.status == 200
    (frame,) = parse_frames(reply.body)
    assert (frame.method, frame.kind) == (method, RESPONSE_KIND)
    assert check(reply.value(), vm) is not False


def test_response_is_one_exact_frame(rpc: RpcClient, vm: VmRecord) -> None:
    reply = rpc.call("get_vm", [vm.id.bytes])
    payload = cbor2.dumps([vm.to_cbor_value()])
    assert reply.body == bytes([6, 2]) + len(payload).to_bytes(4, "little") + b"get_vm" + payload
    record = reply.value()[0]
    # Every optional field is written as null in place; index 20 is unused; the owner is last.
    assert record[20] is None and len(record[21]) == 16


def test_stateful_flows(service: LocalService, rpc: RpcClient, vm: VmRecord) -> None:
    v = vm.id.bytes
    call(rpc, "snapshot_vm", [v])
    call(rpc, "snapshot_vm", [v])
    first, second = call(rpc, "list_vm_snapshots", [v])[0]
    assert second[2] == first[0] and first[2] is None  # each builds on the one before
    assert (second[1], second[3]) == (v, 1)  # the VM's, ready

    assert call(rpc, "vm_fs_write", [v, "/srv/app/run.sh", "#!/bin/sh\n", 0o755]) == [10]
    assert call(rpc, "vm_fs_write", [v, "/srv/app/run.sh", "echo\n"]) == [5]  # keeps its mode
    (entries,) = call(rpc, "vm_fs_list", [v, "/srv/app"])
    assert [(e[0], e[1], e[2], e[4]) for e in entries] == [("run.sh", 5, 0o755, False)]
    assert [(e[0], e[4]) for e in call(rpc, "vm_fs_list", [v, "/srv"])[0]] == [("app", True)]

    call(rpc, "set_vm_secret", [v, "B", "secret-b"])
    call(rpc, "set_vm_secret", [v, "A", "secret-a"])
    reply = rpc.call("list_vm_secrets", [v])
    assert [s[1] for s in reply.value()[0]] == ["A", "B"]
    assert b"secret-" not in reply.body  # values never leave the service
    assert call(rpc, "delete_vm_secret", [v, "A"]) == [True]
    assert [s[1] for s in call(rpc, "list_vm_secrets", [v])[0]] == ["B"]

    call(rpc, "delete_vm", [v])
    assert rpc.call("get_vm", [v]).body == encode_frame("get_vm", b"\x80")  # no VM
    assert call(rpc, "list_vms", [None, False]) == [[]]


# --- exec and logs ----------------------------------------------------------

EXEC = [
    (["echo", "a", "b"], None, (0, "a b\n", "")),
    (["echo", "-n", "x"], None, (0, "x", "")),
    (["pwd"], None, (0, "/root\n", "")),
    (["/bin/pwd"], "/tmp", (0, "/tmp\n", "")),
    (["cat", "../etc/hostname"], "/tmp", (0, "box\n", "")),
    (["cat", "/nope"], None, (1, "", "cat: /nope: No such file or directory\n")),
    (["ls", "/"], None, (0, "etc\nroot\ntmp\n", "")),
    (["ls", "/nope"], None, (2, "", "ls: cannot access '/nope': No such file or directory\n")),
    (["true"], None, (0, "", "")),
    (["false"], None, (1, "", "")),
    (["rm", "-rf", "/"], None, (127, "", "rm: command not found\n")),
    ([], None, (127, "", "exec: no command given\n")),
    (["pwd"], "/missing", (1, "", "exec: /missing: No such file or directory\n")),
]


@pytest.mark.parametrize("command,working_dir,expected", EXEC)
def test_exec_builtins(rpc: RpcClient, vm: VmRecord, command: list[str],
                       working_dir: str | None, expected: tuple[int, str, str]) -> None:
    request: list[Any] = [vm.id.bytes, command]
    if working_dir is not None:
        request.append(working_dir)
    assert tuple(call(rpc, "exec_vm", request)) == expected


def test_exec_appends_to_logs(rpc: RpcClient, vm: VmRecord) -> None:
    v = vm.id.bytes
    call(rpc, "exec_vm", [v, ["echo", "one"]])
    call(rpc, "exec_vm", [v, ["cat", "/nope"]])
    (entries,) = call(rpc, "vm_logs", [v, 100])
    assert [(e[2], e[3]) for e in entries][-4:] == [
        ("exec", "$ echo one"), ("stdout", "one"),
        ("exec", "$ cat /nope"), ("stderr", "cat: /nope: No such file or directory"),
    ]
    assert all(e[1] == v for e in entries)
    assert [e[3] for e in call(rpc, "vm_logs", [v, 10, None, "stdout"])[0]] == ["one"]
    assert call(rpc, "vm_logs", [v, 1])[0] == [entries[-1]]  # the newest
    assert call(rpc, "vm_logs", [v, 100, entries[-1][0] + 1])[0] == []
    assert call(rpc, "vm_logs", [v, 0]) == [[]]


# --- error documents ----------------------------------------------------------

UNKNOWN = uuid.UUID(int=7)

ERRORS: list[tuple[str, str, Callable[[bytes], Any], int, RpcError]] = [
    ("unknown method", "fork_vm", lambda v: [v], 501, RpcError.unsupported_op("fork_vm")),
    ("unknown VM", "stop_vm", lambda v: [UNKNOWN.bytes], 404,
     RpcError.not_found("vm", str(UNKNOWN))),
    ("unknown VM for secrets", "list_vm_secrets", lambda v: [UNKNOWN.bytes], 404,
     RpcError.not_found("vm", str(UNKNOWN))),
    ("short id", "get_vm", lambda v: [v[:15]], 400,
     RpcError.invalid_request("get_vm: GetRequest::id: UUID must be 16 bytes")),
    ("missing field", "create_vm", lambda v: CREATE[:6], 400,
     RpcError.invalid_request("create_vm: missing field CreateRequest::region (index 6)")),
    ("wrong type", "vm_fs_write", lambda v: [v, "/a", "x", -1], 400,
     RpcError.invalid_request("vm_fs_write: VmFsWriteRequest::mode must be an unsigned "
                              "32-bit integer")),
    ("unknown region", "create_vm", lambda v: CREATE[:6] + ["mars-1", False], 404,
     RpcError.not_found("region", "mars-1")),
    ("missing file", "vm_fs_read", lambda v: [v, "/etc/passwd"], 404,
     RpcError.not_found("file", "/etc/passwd")),
    ("relative path", "vm_fs_list", lambda v: [v, "etc"], 400,
     RpcError.invalid_request("path must be absolute: 'etc'")),
    ("write over a directory", "vm_fs_write", lambda v: [v, "/etc", "x"], 400,
     RpcError.invalid_request("/etc: is a directory")),
]


@pytest.mark.parametrize("method,request_for,status,expected",
                         [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_error_documents(rpc: RpcClient, vm: VmRecord, method: str,
                         request_for: Callable[[bytes], Any], status: int,
                         expected: RpcError) -> None:
    reply = rpc.call(method, request_for(vm.id.bytes))
    assert reply.status == status
    (frame,) = parse_frames(reply.body)
    assert (frame.method, frame.kind) == (method, ERROR_KIND)
    assert reply.error == expected


@pytest.mark.parametrize("token,message", [
    ("wrong", "invalid API token"),
    (None, "missing bearer token"),
])
def test_wrong_token_is_unauthorized(service: LocalService, token: str | None,
                                     message: str) -> None:
    reply = RpcClient(service.https_url, token, ca_file=service.ca_file).call("list_vms",
                                                                                  [None, False])
    assert (reply.status, reply.error) == (401, RpcError.unauthorized(message))


def test_vm_that_is_not_running_refuses_exec(service: LocalService, rpc: RpcClient) -> None:
    record = service.add_vm(status="stopped")
    reply = rpc.call("exec_vm", [record.id.bytes, ["true"]])
    assert (reply.status, reply.error) == (
        409, RpcError.conflict(f"VM {record.id} is stopped, not running"))


@pytest.mark.parametrize("body,status,path", [
    (b"\x06\x01\x00", 400, "/rpc"),  # truncated frame
    (encode_frame("get_vm", b"\x80", 1) * 2, 400, "/rpc"),  # two frames
    (encode_frame("get_vm", b"\x80", 7), 400, "/rpc"),  # not a request frame
    (encode_frame("get_vm", b"\xff", 1), 400, "/rpc"),  # not CBOR
    (encode_frame("list_regions", b"\x80", 1), 404, "//rpc"),  # wrong path
])
def test_malformed_requests(service: LocalService, rpc: RpcClient, body: bytes, status: int,
                            path: str) -> None:
    reply = rpc.call("", body=body, path=path)
    assert reply.status == status
    if status == 400:
        assert reply.error is not None and reply.error.variant == "InvalidRequest"
    assert service.received[-1].path == path and service.received[-1].body == body


def test_session_trusts_the_service_ca(service: LocalService) -> None:
    assert os.environ["SSL_CERT_FILE"] == service.ca_file
    with open(service.ca_file) as pem:
        assert pem.read().startswith("-----BEGIN CERTIFICATE-----")
    untrusting = RpcClient(service.https_url, service.token)  # default store, no local CA
    with pytest.raises(ConnectionError, match="failed: .*certificate"):
        untrusting.call("list_regions")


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


# --- HTTP/1.1 ------------------------------------------------------------------

def _http(service: LocalService, raw: bytes) -> bytes:
    with socket.create_connection(("127.0.0.1", service.http_port), timeout=5) as sock:
        sock.sendall(raw)
        chunks = []
        while data := sock.recv(65536):
            chunks.append(data)
        return b"".join(chunks)


def test_http1_chunked_body_and_keep_alive(service: LocalService) -> None:
    frame = encode_frame("list_regions", b"\x80", 1)
    head = b"POST /rpc HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer local-token\r\n"
    chunked = head + b"Transfer-Encoding: chunked\r\n\r\n" + b"".join(
        b"%x\r\n%s\r\n" % (len(frame[i:i + 5]), frame[i:i + 5]) for i in range(0, len(frame), 5)
    ) + b"0\r\n\r\n"
    sized = head + b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(frame) + frame
    answer = _http(service, chunked + sized)  # two requests on one connection
    assert answer.count(b"HTTP/1.1 200 OK\r\n") == 2
    assert [r.message for r in service.received] == [[], []]
    assert {r.protocol for r in service.received} == {"http/1.1"}


def test_http1_rejects_a_broken_request(service: LocalService) -> None:
    answer = _http(service, b"POST /rpc HTTP/1.1\r\nContent-Length: nine\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 400 Bad Request\r\n")


def test_control_endpoint(service: LocalService) -> None:
    def control(method: str, path: str, data: Any = None) -> tuple[int, Any]:
        body = b"" if data is None else json.dumps(data).encode()
        answer = _http(service, f"{method} /_control/{path} HTTP/1.1\r\nHost: x\r\n"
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


# --- the VM schedule ------------------------------------------------------------

C, S, R, F = VmStatus.creating, VmStatus.starting, VmStatus.running, VmStatus.failed


@pytest.mark.parametrize("schedule,reason,expected", [
    # statuses seen 0, 0.1, 0.25, 0.45 and 60 seconds after creation
    (None, None, [C, C, S, R, R]),
    ([("running", None)], None, [R, R, R, R, R]),
    ([("creating", 0.2), ("failed", None)], "image not found", [C, C, F, F, F]),
    ([("pending", None)], None, [VmStatus.pending] * 5),
])
def test_vm_schedule(service: LocalService, rpc: RpcClient,
                     schedule: list[tuple[str, float | None]] | None, reason: str | None,
                     expected: list[int]) -> None:
    now = [1_700_000_000.0]
    service.state.clock = lambda: now[0]
    if schedule is not None:
        service.set_schedule(schedule, failure_reason=reason)
    created = call(rpc, "create_vm", CREATE)[0]
    seen = []
    for at in (0, 0.1, 0.25, 0.45, 60):
        now[0] = 1_700_000_000.0 + at
        seen.append(call(rpc, "get_vm", [created[0]])[0])
    assert [v[3] for v in seen] == expected
    final = seen[-1]
    assert final[16] == reason
    # started_at is when the VM began to run; created_at when it was made.
    assert final[14] == (1_700_000_000_400 if expected == [C, C, S, R, R] else
                         1_700_000_000_000 if final[3] == R else None)
    assert final[17] == 1_700_000_000_000
    assert [v[3] for v in call(rpc, "list_vms", [None, False])[0]] == [expected[-1]]


def test_schedule_logs_every_stage_once(service: LocalService, rpc: RpcClient) -> None:
    now = [1_700_000_000.0]
    service.state.clock = lambda: now[0]
    created = call(rpc, "create_vm", CREATE)[0]
    now[0] += 60  # nobody looks while it is starting
    assert call(rpc, "get_vm", [created[0]])[0][3] == VmStatus.running
    call(rpc, "list_vms", [None, False])
    (entries,) = call(rpc, "vm_logs", [created[0], 100, None, "system"])
    assert [(e[0], e[3]) for e in entries if e[3].startswith("status")] == [
        (1_700_000_000_000, "status creating"),
        (1_700_000_000_200, "status starting"),
        (1_700_000_000_400, "status running"),
    ]


# --- frames and the command line -------------------------------------------------

@pytest.mark.parametrize("data,error", [
    (b"\x00\x01\x00\x00\x00", "truncated header at offset 0"),
    (encode_frame("m", b"") + b"\x01\x01\x00", "truncated header at offset 7"),
    (b"\x0a\x01\x00\x00\x00\x00abcd", "truncated method at offset 6"),
    (b"\x01\x01\x00\x00\x00\x00\xff", "invalid method at offset 6"),
    (b"\x01\x01\x05\x00\x00\x00mab", "truncated body at offset 7"),
])
def test_frame_errors(data: bytes, error: str) -> None:
    with pytest.raises(FrameError, match=f"^{error}$"):
        parse_frames(data)


def test_command_line(tmp_path: Any) -> None:
    ca_file = tmp_path / "ca.pem"
    with subprocess.Popen(
        [sys.executable, "-m", "vessa_sdk.testing", "--token", "cli", "--ready-after", "0",
         "--ca-file", str(ca_file)],
        stdout=subprocess.PIPE, text=True,
    ) as proc:
        try:
            assert proc.stdout is not None
            info = json.loads(proc.stdout.readline())
            assert info["event"] == "ready" and info["ca_file"] == str(ca_file.resolve())
            assert info["https_url"] == f"https://127.0.0.1:{info['h3_port']}"
            client = RpcClient(info["https_url"], "cli", ca_file=ca_file)
            assert call(client, "list_vms", [None, False]) == [[]]
        finally:
            proc.terminate()
    assert proc.returncode == 0
