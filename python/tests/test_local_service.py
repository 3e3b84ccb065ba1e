"""The local stand-in service, driven through its own aioquic client: every
method's answers, exec and logs, the VM schedule, plain HTTP/1.1 and the
command line."""

from __future__ import annotations

import json
import subprocess
import sys
from typing import Any, Callable

import cbor2
import pytest

from support import CREATE, call, raw_http, vm_id
from vessa_sdk.testing import (
    RESPONSE_KIND,
    LocalService,
    RpcClient,
    VmStatus,
    encode_frame,
    parse_frames,
)
from vessa_sdk.testing.records import VmRecord

VM_FIELDS = 22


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


# --- HTTP/1.1 ------------------------------------------------------------------

def test_http1_chunked_body_and_keep_alive(service: LocalService) -> None:
    frame = encode_frame("list_regions", b"\x80", 1)
    head = b"POST /rpc HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer local-token\r\n"
    chunked = head + b"Transfer-Encoding: chunked\r\n\r\n" + b"".join(
        b"%x\r\n%s\r\n" % (len(frame[i:i + 5]), frame[i:i + 5]) for i in range(0, len(frame), 5)
    ) + b"0\r\n\r\n"
    sized = head + b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(frame) + frame
    answer = raw_http(service, chunked + sized)  # two requests on one connection
    assert answer.count(b"HTTP/1.1 200 OK\r\n") == 2
    assert [r.message for r in service.received] == [[], []]
    assert {r.protocol for r in service.received} == {"http/1.1"}


def test_http1_rejects_a_broken_request(service: LocalService) -> None:
    answer = raw_http(service, b"POST /rpc HTTP/1.1\r\nContent-Length: nine\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 400 Bad Request\r\n")


# --- the command line ------------------------------------------------------------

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
