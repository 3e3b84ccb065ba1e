"""Branch against the local service: the id, every method's JSON text, the
requests it sends, the service's failures and the bad input it refuses.

The expected documents come from support.py; the literal texts in this file
pin the text rules independently of them.
"""

from __future__ import annotations

import gc
import json
import uuid
from typing import Any

import pytest

from vessa_sdk import Branch, Client, FsHandle, SecretsHandle
from vessa_sdk.testing import LocalService, RpcError, VmStatus
from vessa_sdk.testing.records import VmRecord

from support import (
    branch_value, commit_from_vm, commit_value, doc, frame, interpreter_overflow_text, make_client,
)


@pytest.fixture
def branch(client: Client, vm: VmRecord) -> Branch:
    return client.get(str(vm.id))


def only_message(service: LocalService, method: str) -> Any:
    (request,) = service.calls(method)
    return request.message


# --- id --------------------------------------------------------------------------


def test_id_is_canonical_and_read_only(client: Client, service: LocalService) -> None:
    b = client.get("{0123ABCD-89AB-CDEF-0123-456789ABCDEF}")
    assert b.id == "0123abcd-89ab-cdef-0123-456789abcdef"
    with pytest.raises(AttributeError):
        b.id = "x"  # type: ignore[misc]
    with pytest.raises(AttributeError):
        del b.id  # type: ignore[misc]
    assert b.id == "0123abcd-89ab-cdef-0123-456789abcdef"
    assert service.received == []


# --- get_json --------------------------------------------------------------------


def test_get_json_literal_text(client: Client, service: LocalService) -> None:
    # Every null key, a negative time stamp and each escaping rule in one VM.
    vm_id = uuid.UUID("01234567-89ab-cdef-0123-456789abcdef")
    rec = service.add_vm(vm_id=vm_id, image="img", region=None, name="x")
    with service.state.lock:
        rec.name = 'say "hi"\n\tn\u00e4h\x01\x7f\\/'
        rec.ipv6 = "fd00::1"
        rec.subdomain = None
        rec.owner_id = uuid.UUID("ffffffff-0000-4000-8000-00000000000a")
        rec.created_at, rec.updated_at, rec.started_at = 1, 2, -5
    expected = (
        '{"attach_token":null,"cpu_cores":2,"created_at":1,"ephemeral":false,'
        '"failure_reason":null,"fork_base_lsn_ns":null,"fork_parent_vm_id":null,'
        '"id":"01234567-89ab-cdef-0123-456789abcdef","image":"img","ipv4":null,'
        '"ipv6":"fd00::1","memory_mib":2048,'
        '"name":"say \\"hi\\"\\n\\tn\u00e4h\\u0001\x7f\\\\/",'
        '"owner_id":"ffffffff-0000-4000-8000-00000000000a","region":null,'
        '"snapshot_key":null,"started_at":-5,"status":"running","stopped_at":null,'
        '"subdomain":null,"updated_at":2}'
    )
    assert client.get(str(vm_id).upper()).get_json() == expected
    assert only_message(service, "get_vm") == [vm_id.bytes]


def test_get_json_with_region_and_optional_fields(any_client: Client, service: LocalService) -> None:
    rec = service.add_vm(name="web", ipv4=True, region="eu-1")
    with service.state.lock:
        rec.fork_parent_vm_id = uuid.uuid4()
        rec.fork_base_lsn_ns = "123"
        rec.attach_token = "att"
        rec.snapshot_key = "snap/1"
    text = any_client.get(str(rec.id)).get_json()
    assert text == doc(branch_value(rec))
    region = rec.region
    assert region is not None
    assert (f'"region":{{"display_name":"{region.display_name}","id":"{region.id}",'
            f'"slug":"eu-1","status":"available"}}') in text


@pytest.mark.parametrize("status", list(VmStatus), ids=lambda s: s.name)
def test_get_json_status_names(client: Client, service: LocalService, status: VmStatus) -> None:
    rec = service.add_vm(status=status)
    assert json.loads(client.get(str(rec.id)).get_json())["status"] == status.name


@pytest.mark.parametrize(
    ("script", "text"),
    [
        # An answer without a VM is this method's own "not found".
        ({"body": frame("get_vm", [])}, "VM '{id}' not found"),
        ({"error": RpcError.forbidden("not yours")}, "forbidden: not yours"),
        ({"status": 500, "body": b"oops"}, "RPC request failed: HTTP 500 Internal Server Error - oops"),
    ],
    ids=["no-vm", "error-document", "plain-status"],
)
def test_get_json_failures(branch: Branch, vm: VmRecord, service: LocalService,
                           script: dict[str, Any], text: str) -> None:
    service.script("get_vm", times=1, **script)
    with pytest.raises(RuntimeError) as info:
        branch.get_json()
    assert str(info.value) == text.format(id=vm.id)
    assert branch.get_json() == doc(branch_value(vm))  # unchanged and usable


def test_get_json_of_unknown_vm(client: Client, service: LocalService) -> None:
    b = client.get("AAAAAAAA-0000-4000-8000-000000000001")  # get itself checks nothing
    assert service.received == []
    with pytest.raises(RuntimeError, match=r"^VM 'aaaaaaaa-0000-4000-8000-000000000001' not found$"):
        b.get_json()


# --- delete ----------------------------------------------------------------------


def test_delete(branch: Branch, vm: VmRecord, service: LocalService) -> None:
    assert branch.delete() is None
    assert only_message(service, "delete_vm") == [vm.id.bytes]
    assert vm.id not in service.state.vms
    # The branch stays usable; the service now reports the VM as missing.
    with pytest.raises(RuntimeError, match=f"^VM '{vm.id}' not found$"):
        branch.delete()
    with pytest.raises(RuntimeError, match=f"^VM '{vm.id}' not found$"):
        branch.get_json()


def test_delete_ignores_a_false_answer(branch: Branch, vm: VmRecord, service: LocalService) -> None:
    service.script("delete_vm", times=1, body=frame("delete_vm", [False]))
    assert branch.delete() is None
    assert vm.id in service.state.vms


# --- pause_json, commit_json, log_json -------------------------------------------


def test_pause_json_renders_the_stopped_vm_as_a_commit(any_client: Client, service: LocalService) -> None:
    rec = service.add_vm()
    parent = uuid.uuid4()
    with service.state.lock:
        rec.fork_parent_vm_id = parent
    text = any_client.get(str(rec.id)).pause_json()
    assert rec.status == VmStatus.stopped
    assert text == (
        f'{{"branch_id":"{rec.id}","created_at_millis":{rec.updated_at},"id":"{rec.id}",'
        f'"manifest_key":null,"memory_mib":2048,"parent_id":"{parent}","status":"stopped"}}'
    )
    assert only_message(service, "stop_vm") == [rec.id.bytes]


def test_commit_json_and_log_json(any_client: Client, service: LocalService) -> None:
    rec = service.add_vm()
    b = any_client.get(str(rec.id))
    assert b.log_json() == "[]"
    first = b.commit_json()
    assert first == doc(commit_from_vm(rec))
    assert json.loads(first)["status"] == "running"  # the VM's status, not a snapshot's
    assert rec.snapshot_key is not None
    assert json.loads(first)["manifest_key"] == rec.snapshot_key
    b.commit_json()
    snapshots = service.vm(rec.id).snapshots
    assert len(snapshots) == 2 and snapshots[1].parent_id == snapshots[0].id
    assert b.log_json() == "[" + ",".join(doc(commit_value(s)) for s in snapshots) + "]"
    assert [c.message for c in service.calls("snapshot_vm")] == [[rec.id.bytes]] * 2
    assert [c.message for c in service.calls("list_vm_snapshots")] == [[rec.id.bytes]] * 2


def test_commit_json_refused_by_the_service(client: Client, service: LocalService) -> None:
    rec = service.add_vm(status="failed", failure_reason="boom")
    b = client.get(str(rec.id))
    with pytest.raises(RuntimeError) as info:
        b.commit_json()
    assert str(info.value) == f"conflict: VM {rec.id} is failed and cannot be snapshotted"


# --- exec_json -------------------------------------------------------------------


@pytest.mark.parametrize(
    ("command", "working_dir", "text", "sent"),
    [
        (["echo", "hi"], None, '{"exit_code":0,"stderr":"","stdout":"hi\\n"}', [["echo", "hi"]]),
        (("echo", "a b"), None, '{"exit_code":0,"stderr":"","stdout":"a b\\n"}', [["echo", "a b"]]),
        (["pwd"], "/tmp", '{"exit_code":0,"stderr":"","stdout":"/tmp\\n"}', [["pwd"], "/tmp"]),
        (["pwd"], None, '{"exit_code":0,"stderr":"","stdout":"/root\\n"}', [["pwd"]]),
        (["false"], None, '{"exit_code":1,"stderr":"","stdout":""}', [["false"]]),
        (["no-such"], None, '{"exit_code":127,"stderr":"no-such: command not found\\n","stdout":""}',
         [["no-such"]]),
        ([], None, '{"exit_code":127,"stderr":"exec: no command given\\n","stdout":""}', [[]]),
    ],
    ids=["list", "tuple", "working-dir", "no-working-dir", "exit-1", "not-found", "empty"],
)
def test_exec_json(any_client: Client, vm: VmRecord, service: LocalService, command: Any,
                   working_dir: str | None, text: str, sent: list[Any]) -> None:
    b = any_client.get(str(vm.id))
    assert b.exec_json(command, working_dir=working_dir) == text
    assert only_message(service, "exec_vm") == [vm.id.bytes, *sent]


def test_exec_json_negative_exit_and_escapes(branch: Branch, service: LocalService) -> None:
    service.script("exec_vm", times=1, body=frame("exec_vm", [-1, "a\tb\x00\u00e9", ""]))
    assert branch.exec_json(["x"]) == '{"exit_code":-1,"stderr":"","stdout":"a\\tb\\u0000\u00e9"}'


def test_exec_json_on_a_stopped_vm(client: Client, service: LocalService) -> None:
    rec = service.add_vm(status="stopped")
    with pytest.raises(RuntimeError) as info:
        client.get(str(rec.id)).exec_json(["true"])
    assert str(info.value) == f"conflict: VM {rec.id} is stopped, not running"


# --- logs_json -------------------------------------------------------------------


def test_logs_json(any_client: Client, vm: VmRecord, service: LocalService) -> None:
    b = any_client.get(str(vm.id))
    b.exec_json(["echo", "one"])
    logs = service.vm(vm.id).logs

    def entries(chosen: list[Any]) -> str:
        return "[" + ",".join(
            f'{{"message":{json.dumps(e.message)},"stream":"{e.stream}",'
            f'"timestamp":{e.timestamp},"vm_id":"{e.vm_id}"}}' for e in chosen) + "]"

    assert b.logs_json(100) == entries(logs)
    assert b.logs_json(1, since=None, stream="stdout") == entries([logs[-1]])
    assert logs[-1].message == "one"
    assert b.logs_json(0) == "[]"
    assert b.logs_json(4294967295, -(2**63), "exec") == entries([e for e in logs if e.stream == "exec"])
    assert [c.message[1:] for c in service.calls("vm_logs")] == [
        [100], [1, None, "stdout"], [0], [4294967295, -(2**63), "exec"],
    ]


# --- fs and secrets --------------------------------------------------------------


def test_fs_and_secrets_hand_out_new_handles_for_the_same_vm(branch: Branch, vm: VmRecord,
                                                             service: LocalService) -> None:
    first, second = branch.fs(), branch.fs()
    assert type(first) is FsHandle and first is not second
    s1, s2 = branch.secrets(), branch.secrets()
    assert type(s1) is SecretsHandle and s1 is not s2
    assert service.received == []
    first.write_json("/tmp/f", "data")
    assert json.loads(second.read_json("/tmp/f"))["text"] == "data"
    s1.set("K", "v")
    assert json.loads(s2.list_json())[0]["name"] == "K"
    assert all(r.message[0] == vm.id.bytes for r in service.received)


# --- lifetime --------------------------------------------------------------------


def test_branch_and_handles_outlive_their_client(service: LocalService, vm: VmRecord) -> None:
    client = make_client(service)
    b = client.get(str(vm.id))
    del client
    gc.collect()
    assert b.get_json() == doc(branch_value(vm))
    fs = b.fs()
    del b
    gc.collect()
    assert fs.write_json("/tmp/a", "x") == '{"bytes_written":1}'


# --- bad input -------------------------------------------------------------------

HUGE = 2**64
CONVERSION_ERRORS: list[tuple[str, tuple[Any, ...], dict[str, Any], type[BaseException], str]] = [
    ("exec_json", ("ls",), {}, TypeError,
     'argument \'command\': a str cannot be taken as a list of str; pass a list such as ["ls", "-l"]'),
    ("exec_json", (["ls", 1],), {}, TypeError, "argument 'command': 'int' object cannot be converted to str"),
    ("exec_json", ([b"ls"],), {}, TypeError, "argument 'command': 'bytes' object cannot be converted to str"),
    ("exec_json", (5,), {}, TypeError, "argument 'command': 'int' object is not a sequence"),
    ("exec_json", (None,), {}, TypeError, "argument 'command': 'NoneType' object is not a sequence"),
    ("exec_json", (iter(["ls"]),), {}, TypeError,
     "argument 'command': 'list_iterator' object is not a sequence"),
    ("exec_json", (["ls"], 1), {}, TypeError, "argument 'working_dir': 'int' object cannot be converted to str"),
    ("exec_json", (["\ud800"],), {}, UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    ("exec_json", (["ls"],), {"working_dir": "/\udcff"}, UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\udcff' in position 1: surrogates not allowed"),
    ("exec_json", (), {}, TypeError, "Branch.exec_json() missing 1 required positional argument: 'command'"),
    ("exec_json", (["ls"], "/", 1), {}, TypeError,
     "Branch.exec_json() takes from 1 to 2 positional arguments but 3 were given"),
    ("exec_json", (["ls"],), {"cwd": "/"}, TypeError,
     "Branch.exec_json() got an unexpected keyword argument 'cwd'"),
    ("exec_json", (["ls"],), {"command": ["ls"]}, TypeError,
     "Branch.exec_json() got multiple values for argument 'command'"),
    # Call shape is checked before any conversion.
    ("exec_json", ("ls",), {"bogus": 1}, TypeError,
     "Branch.exec_json() got an unexpected keyword argument 'bogus'"),
    ("logs_json", (), {}, TypeError, "Branch.logs_json() missing 1 required positional argument: 'limit'"),
    ("logs_json", (), {"since": 1}, TypeError,
     "Branch.logs_json() missing 1 required positional argument: 'limit'"),
    ("logs_json", (1, 2, 3, 4), {}, TypeError,
     "Branch.logs_json() takes from 1 to 3 positional arguments but 4 were given"),
    ("logs_json", (-1,), {}, OverflowError, "limit must be between 0 and 4294967295, got -1"),
    ("logs_json", (2**32,), {}, OverflowError, "limit must be between 0 and 4294967295, got 4294967296"),
    ("logs_json", (HUGE,), {}, OverflowError, interpreter_overflow_text(HUGE)),
    ("logs_json", (-HUGE,), {}, OverflowError, interpreter_overflow_text(-HUGE)),
    ("logs_json", ("10",), {}, TypeError, "argument 'limit': 'str' object cannot be interpreted as an integer"),
    ("logs_json", (1.0,), {}, TypeError, "argument 'limit': 'float' object cannot be interpreted as an integer"),
    ("logs_json", (10,), {"since": "x"}, TypeError,
     "argument 'since': 'str' object cannot be interpreted as an integer"),
    ("logs_json", (10,), {"since": 2**63}, OverflowError, interpreter_overflow_text(2**63)),
    ("logs_json", (10,), {"since": -(2**63) - 1}, OverflowError, interpreter_overflow_text(-(2**63) - 1)),
    ("logs_json", (10, None, 7), {}, TypeError, "argument 'stream': 'int' object cannot be converted to str"),
    # Parameters convert in order: the bad limit is reported, not the bad stream.
    ("logs_json", (-1, None, 7), {}, OverflowError, "limit must be between 0 and 4294967295, got -1"),
    ("get_json", (1,), {}, TypeError, "Branch.get_json() takes no arguments (1 given)"),
    ("delete", (), {"force": True}, TypeError, "Branch.delete() takes no keyword arguments"),
    ("pause_json", (1,), {}, TypeError, "Branch.pause_json() takes no arguments (1 given)"),
    ("commit_json", (1,), {}, TypeError, "Branch.commit_json() takes no arguments (1 given)"),
    ("log_json", (1,), {}, TypeError, "Branch.log_json() takes no arguments (1 given)"),
    ("fs", ("/",), {}, TypeError, "Branch.fs() takes no arguments (1 given)"),
    ("secrets", (1,), {}, TypeError, "Branch.secrets() takes no arguments (1 given)"),
]


@pytest.mark.parametrize(("method", "args", "kwargs", "error", "text"), CONVERSION_ERRORS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CONVERSION_ERRORS)])
def test_bad_input_sends_nothing(branch: Branch, vm: VmRecord, service: LocalService, method: str,
                                 args: tuple[Any, ...], kwargs: dict[str, Any],
                                 error: type[BaseException], text: str) -> None:
    with pytest.raises(error) as info:
        getattr(branch, method)(*args, **kwargs)
    assert type(info.value) is error
    assert str(info.value) == text
    assert service.received == []
    assert branch.get_json() == doc(branch_value(vm))

