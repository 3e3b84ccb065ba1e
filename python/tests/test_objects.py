"""The object methods against the local service, over both transports and
from vessa_sdk.aio: each answer equals its `_json` method's document; the
records' own behaviour (immutability, equality, pickling, repr, datetimes);
status enums; exec(check=True)."""

from __future__ import annotations

import asyncio
import json
import pickle
import uuid
from collections.abc import Callable
from datetime import datetime, timezone
from typing import Any

import pytest

import vessa_sdk
from support import TRANSPORTS, commit_from_vm, frame, make_client
from vessa_sdk import (Branch, Client, Commit, ExecResult, FsEntry, LogEntry, Region, Secret, SnapshotStatus,
                       VmInfo, VmStatus)
from vessa_sdk.aio import AsyncClient
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.records import VmRecord

# (object method, its _json method, the type of the answer or of its items),
# each given the client and a Branch (sync or asyncio alike).
Call = Callable[[Any, Any], Any]
METHODS: list[tuple[str, Call, Call, type]] = [
    ("regions", lambda c, b: c.regions(), lambda c, b: c.regions_json(), Region),
    ("branches", lambda c, b: c.branches(), lambda c, b: c.branches_json(), VmInfo),
    ("info", lambda c, b: b.info(), lambda c, b: b.get_json(), VmInfo),
    ("exec", lambda c, b: b.exec(["echo", "hi"], "/tmp"), lambda c, b: b.exec_json(["echo", "hi"], "/tmp"),
     ExecResult),
    ("fs.list", lambda c, b: b.fs().list("/etc"), lambda c, b: b.fs().list_json("/etc"), FsEntry),
    ("secrets.list", lambda c, b: b.secrets().list(), lambda c, b: b.secrets().list_json(), Secret),
    ("logs", lambda c, b: b.logs(50, stream="system"), lambda c, b: b.logs_json(50, stream="system"), LogEntry),
    ("log", lambda c, b: b.log(), lambda c, b: b.log_json(), Commit),
]
# The calls that change the VM, compared with the commit document of the VM
# they leave (support.commit_from_vm, which the _json tests use too).
CHANGES: list[tuple[str, Call]] = [
    ("commit", lambda c, b: b.commit()),
    ("pause", lambda c, b: b.pause()),
]


@pytest.fixture
def full_vm(service: LocalService) -> VmRecord:
    """A running VM whose optional fields are all set, with a file, a secret
    and a snapshot, so that no field is only ever None and no list empty."""
    parent = service.add_vm(name="parent")
    vm = service.add_vm(name="box", ipv4=True)
    vm.attach_token = "attach-secret-1"
    vm.fork_parent_vm_id = parent.id
    vm.fork_base_lsn_ns = "12345"
    vm.failure_reason = "none yet"
    vm.stopped_at = vm.started_at
    state = service.vm(vm.id)
    state.files.write("/etc/hostname", "box\n")
    branch = make_client(service).get(str(vm.id))
    branch.secrets().set("API_KEY", "v")
    branch.commit_json()
    return vm


def document(value: Any) -> Any:
    return [item.to_dict() for item in value] if isinstance(value, list) else value.to_dict()


def assert_records(name: str, got: Any, item_type: type) -> None:
    items = got if isinstance(got, list) else [got]
    assert items and all(type(item) is item_type for item in items), name


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_every_object_method_equals_its_json_document(service: LocalService, full_vm: VmRecord,
                                                      transport: str) -> None:
    client = make_client(service, transport)
    branch = client.get(str(full_vm.id))
    for name, objects, text, item_type in METHODS:
        before = len(service.received)
        got = objects(client, branch)
        expected = json.loads(text(client, branch))
        assert_records(name, got, item_type)
        assert document(got) == expected, name
        first, second = service.received[before:]
        assert (first.rpc_method, first.message) == (second.rpc_method, second.message), name  # the same request
    fs = branch.fs()
    assert fs.write("/tmp/n.txt", "h\u00e9\n", 0o600) == 4 == json.loads(
        fs.write_json("/tmp/m.txt", "h\u00e9\n"))["bytes_written"]
    assert fs.read("/tmp/n.txt") == json.loads(fs.read_json("/tmp/n.txt"))["text"] == "h\u00e9\n"
    for name, change in CHANGES:
        got = change(client, branch)
        assert_records(name, got, Commit)
        assert got.to_dict() == commit_from_vm(full_vm), name


def test_the_asyncio_methods_return_the_same_records(service: LocalService, full_vm: VmRecord) -> None:
    sync = make_client(service)
    sync_branch = sync.get(str(full_vm.id))

    async def run() -> None:
        client = AsyncClient(token=service.token, base_url=service.https_url)
        branch = client.get(str(full_vm.id))
        for name, objects, text, item_type in METHODS:
            got = await objects(client, branch)
            assert_records(name, got, item_type)
            assert document(got) == json.loads(text(sync, sync_branch)), name
        assert await branch.fs().write("/tmp/a", "xy") == 2 and await branch.fs().read("/tmp/a") == "xy"
        with pytest.raises(vessa_sdk.CommandError):
            await branch.exec(["false"], check=True)
        for name, change in CHANGES:
            got = await change(client, branch)
            assert_records(name, got, Commit)
            assert got.to_dict() == commit_from_vm(full_vm), name

    asyncio.run(run())


def test_the_object_methods_fail_as_the_json_methods_do(client: Client, service: LocalService) -> None:
    missing = client.get(str(uuid.uuid4()))
    for objects, text in [(missing.info, missing.get_json), (missing.log, missing.log_json)]:
        with pytest.raises(vessa_sdk.VessaError) as from_objects:
            objects()
        with pytest.raises(vessa_sdk.VessaError) as from_text:
            text()
        assert (type(from_objects.value), str(from_objects.value)) == (type(from_text.value), str(from_text.value))
    sent = len(service.received)
    with pytest.raises(TypeError, match="command"):
        missing.exec("ls -l")  # type: ignore[arg-type]  # a single str: no implicit shell
    assert len(service.received) == sent


def test_an_unknown_status_code_fails_both_forms_alike(client: Client, service: LocalService, vm: VmRecord) -> None:
    # A newer service's status code cannot be decoded: the list fails the
    # same way whichever form was asked for.
    record = vm.to_cbor_value()
    record[3] = 13
    errors = []
    for call in (client.branches, client.branches_json):
        service.script("list_vms", body=frame("list_vms", [[record]]))
        with pytest.raises(vessa_sdk.VessaError) as e:
            call()
        errors.append((type(e.value), str(e.value)))
    assert errors[0] == errors[1]


# --- exec(check=True) -------------------------------------------------------------------


@pytest.mark.parametrize(("command", "check", "raises"), [
    (["true"], True, False),
    (["false"], False, False),
    (["false"], True, True),
])
def test_check_raises_for_a_non_zero_exit(client: Client, vm: VmRecord, command: list[str], check: bool,
                                          raises: bool) -> None:
    branch = client.get(str(vm.id))
    if not raises:
        result = branch.exec(command, check=check)
        assert result.exit_code == (1 if command == ["false"] else 0)
        return
    with pytest.raises(vessa_sdk.CommandError) as e:
        branch.exec(command, check=check)
    assert isinstance(e.value, vessa_sdk.VessaError)
    assert e.value.result == ExecResult(1, "", "") and str(e.value) == "command exited with code 1"
    assert pickle.loads(pickle.dumps(e.value)).result == e.value.result


def test_check_is_keyword_only(client: Client, vm: VmRecord) -> None:
    with pytest.raises(TypeError, match=r"^Branch.exec\(\) takes from 1 to 2 positional arguments but 3 were given$"):
        client.get(str(vm.id)).exec(["true"], None, True)  # type: ignore[misc]


# --- the records ------------------------------------------------------------------------

VM_FIELDS: dict[str, Any] = dict(
    id="8f1c3a52-3c8e-4d6a-9a57-0f4a86f1e001", name="box", image="ubuntu-24.04", status=VmStatus.RUNNING,
    region=Region("r", "eu-1", "Europe 1", "available"), ipv6="fd00::1", ipv4=None, subdomain=None,
    memory_mib=2048, cpu_cores=2, ephemeral=False, snapshot_key=None, fork_parent_vm_id=None,
    fork_base_lsn_ns=None, attach_token="attach-secret-1", started_at=1_700_000_000_123, stopped_at=None,
    failure_reason=None, created_at=1_700_000_000_123, updated_at=-1, owner_id="o")

RECORDS = [
    VmInfo(**VM_FIELDS),
    Region("r", "eu-1", "Europe 1", "draining"),
    Commit("c", "b", None, SnapshotStatus.READY, 512, None, 1_700_000_000_000),
    ExecResult(0, "out", "err"),
    LogEntry(1, "v", "stdout", "hi"),
    Secret("s", "API_KEY", 1, 2),
    FsEntry("a", 1, 0o644, 1_700_000_000_123_456_789, False),
]


@pytest.mark.parametrize("record", RECORDS, ids=lambda r: type(r).__name__)
def test_records_are_immutable_values(record: Any) -> None:
    copy = pickle.loads(pickle.dumps(record))
    assert copy == record and hash(copy) == hash(record) and copy is not record
    assert type(record)(**{name: getattr(record, name) for name in record.to_dict()}) == record
    field = next(iter(record.to_dict()))
    with pytest.raises(AttributeError):
        setattr(record, field, None)
    with pytest.raises(AttributeError):
        record.extra = 1
    with pytest.raises(TypeError):
        type("Sub", (type(record),), {})


def test_records_differ_by_any_field() -> None:
    vm = VmInfo(**VM_FIELDS)
    assert vm != VmInfo(**{**VM_FIELDS, "cpu_cores": 4}) and vm != "x" and vm != Region("r", "", "", "")
    assert len({vm, VmInfo(**VM_FIELDS), VmInfo(**{**VM_FIELDS, "name": "other"})}) == 2


def test_repr_is_readable_and_hides_the_attach_token() -> None:
    vm = VmInfo(**VM_FIELDS)
    assert "attach-secret-1" not in repr(vm) and "attach_token" not in repr(vm)
    assert repr(vm).startswith("VmInfo(id='8f1c3a52-3c8e-4d6a-9a57-0f4a86f1e001', name='box', image='ubuntu-24.04', "
                               "status='running', region=Region(id='r', slug='eu-1', ")
    assert vm.attach_token == "attach-secret-1" and vm.to_dict()["attach_token"] == "attach-secret-1"


def test_timestamps_are_utc_datetimes_beside_the_raw_integers() -> None:
    vm = VmInfo(**VM_FIELDS)
    assert vm.created == datetime(2023, 11, 14, 22, 13, 20, 123000, tzinfo=timezone.utc)
    assert vm.started == vm.created and vm.stopped is None
    assert vm.updated == datetime(1969, 12, 31, 23, 59, 59, 999000, tzinfo=timezone.utc)  # before the epoch
    entry = RECORDS[-1]
    assert entry.mtime == datetime(2023, 11, 14, 22, 13, 20, 123456, tzinfo=timezone.utc)
    assert entry.mtime_ns % 1000 == 789  # the part a datetime cannot hold
    assert RECORDS[2].created.tzinfo is timezone.utc


def test_record_construction_errors() -> None:
    with pytest.raises(TypeError, match="missing argument 'stderr'"):
        ExecResult(0, "out")  # type: ignore[call-arg]
    with pytest.raises(TypeError, match="multiple values for argument 'exit_code'"):
        ExecResult(0, "o", "e", exit_code=1)  # type: ignore[misc]
    with pytest.raises(TypeError):
        ExecResult(0, "o", "e", other=1)  # type: ignore[call-arg]


def test_statuses_keep_values_this_sdk_does_not_know() -> None:
    assert VmStatus("running") is VmStatus.RUNNING and VmStatus.RUNNING == "running"
    newer = VmStatus("hibernating")
    assert isinstance(newer, VmStatus) and newer == "hibernating" and str(newer) == "hibernating"
    assert VmStatus("hibernating") is newer and pickle.loads(pickle.dumps(newer)) is newer
    assert SnapshotStatus("ready") is SnapshotStatus.READY
    with pytest.raises(ValueError):
        VmStatus(3)  # type: ignore[arg-type]
    commit = Commit("c", "b", None, newer, 1, None, 0)
    assert type(commit.to_dict()["status"]) is str and "status='hibernating'" in repr(commit)


# --- timeout ----------------------------------------------------------------------------


def test_timeout_limits_one_object_call(client: Client, service: LocalService, vm: VmRecord) -> None:
    branch = client.get(str(vm.id))
    service.script("vm_logs", hang=True)
    with pytest.raises(vessa_sdk.TimeoutError, match="timed out after 0.3 s"):
        branch.logs(10, timeout=0.3)
    service.clear_scripts()
    service.script("exec_vm", delay=0.5)
    assert branch.exec(["true"], check=True, timeout=None).exit_code == 0  # None: no limit
    assert branch.info().id == str(vm.id)  # the limit was that call's only
    with pytest.raises(ValueError, match="timeout"):
        branch.info(timeout=0)
    with pytest.raises(TypeError, match="positional"):
        branch.log(1.0)  # type: ignore[misc]  # keyword only
