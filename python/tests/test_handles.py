"""FsHandle and SecretsHandle against the local service: JSON texts, the
requests sent, the service's refusals and the bad input the handles refuse."""

from __future__ import annotations

import json
from typing import Any

import pytest

from support import frame, interpreter_overflow_text
from vessa_sdk import Client, FsHandle, SecretsHandle
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.records import VmRecord





@pytest.fixture
def fs(client: Client, vm: VmRecord) -> FsHandle:
    return client.get(str(vm.id)).fs()


@pytest.fixture
def secrets(client: Client, vm: VmRecord) -> SecretsHandle:
    return client.get(str(vm.id)).secrets()


def entry_text(name: str, *, size: int, mode: int, mtime_ns: int, is_dir: bool) -> str:
    return (f'{{"is_dir":{str(is_dir).lower()},"mode":{mode},"mtime_ns":{mtime_ns},'
            f'"name":"{name}","size":{size}}}')


# --- FsHandle --------------------------------------------------------------------


def test_write_read_list(any_client: Client, vm: VmRecord, service: LocalService) -> None:
    fs = any_client.get(str(vm.id)).fs()
    assert fs.list_json("/tmp") == "[]"
    assert fs.write_json("/tmp/a", "x") == '{"bytes_written":1}'
    assert fs.write_json("/tmp/sub/b.txt", 'say "\u00e9"\n', 0o600) == '{"bytes_written":9}'
    assert fs.read_json("/tmp/a") == '{"path":"/tmp/a","text":"x"}'
    assert fs.read_json("/tmp/sub/b.txt") == '{"path":"/tmp/sub/b.txt","text":"say \\"\u00e9\\"\\n"}'
    listing = fs.list_json("/tmp")
    mtimes = [e["mtime_ns"] for e in json.loads(listing)]
    assert listing == "[" + ",".join([
        entry_text("a", size=1, mode=420, mtime_ns=mtimes[0], is_dir=False),
        entry_text("sub", size=0, mode=493, mtime_ns=mtimes[1], is_dir=True),
    ]) + "]"
    sub = json.loads(fs.list_json("/tmp/sub"))
    assert [(e["name"], e["mode"], e["size"]) for e in sub] == [("b.txt", 384, 9)]
    vid = vm.id.bytes
    assert [(r.rpc_method, r.message) for r in service.received] == [
        ("vm_fs_list", [vid, "/tmp"]),
        ("vm_fs_write", [vid, "/tmp/a", "x"]),
        ("vm_fs_write", [vid, "/tmp/sub/b.txt", 'say "\u00e9"\n', 384]),
        ("vm_fs_read", [vid, "/tmp/a"]),
        ("vm_fs_read", [vid, "/tmp/sub/b.txt"]),
        ("vm_fs_list", [vid, "/tmp"]),
        ("vm_fs_list", [vid, "/tmp/sub"]),
    ]


@pytest.mark.parametrize(
    ("args", "kwargs", "sent"),
    [
        (("/tmp/a", "x"), {}, ["/tmp/a", "x"]),
        (("/tmp/a", "x"), {"mode": None}, ["/tmp/a", "x"]),
        (("/tmp/a", "x", 0o600), {}, ["/tmp/a", "x", 384]),
        ((), {"path": "/tmp/a", "text": "x", "mode": 0}, ["/tmp/a", "x", 0]),
        (("/tmp/a", "x", 4294967295), {}, ["/tmp/a", "x", 4294967295]),
        (("/tmp/a", ""), {}, ["/tmp/a", ""]),
    ],
    ids=["no-mode", "mode-none", "mode-0o600", "keywords-mode-0", "mode-max", "empty-text"],
)
def test_write_json_sends_the_mode_only_when_given(fs: FsHandle, vm: VmRecord, service: LocalService,
                                                   args: tuple[Any, ...], kwargs: dict[str, Any],
                                                   sent: list[Any]) -> None:
    fs.write_json(*args, **kwargs)
    assert service.received[0].message == [vm.id.bytes, *sent]


def test_large_byte_counts_and_paths_pass_unchanged(fs: FsHandle, service: LocalService) -> None:
    service.script("vm_fs_write", times=1, body=frame("vm_fs_write", [2**64 - 1]))
    assert fs.write_json("/x", "y") == f'{{"bytes_written":{2**64 - 1}}}'
    service.script("vm_fs_read", times=1, body=frame("vm_fs_read", ["rel/../p", "\x00\x1f"]))
    assert fs.read_json("rel/../p") == '{"path":"rel/../p","text":"\\u0000\\u001f"}'
    assert service.received[-1].message[1] == "rel/../p"  # not normalised by the client


@pytest.mark.parametrize(
    ("call", "text"),
    [
        (lambda fs: fs.read_json("/tmp/nope"), "file '/tmp/nope' not found"),
        (lambda fs: fs.list_json("/etc/hostname"), "invalid request: /etc/hostname: not a directory"),
        (lambda fs: fs.read_json("relative"), "invalid request: path must be absolute: 'relative'"),
        (lambda fs: fs.write_json("/tmp", "x"), "invalid request: /tmp: is a directory"),
    ],
    ids=["missing", "not-a-dir", "relative", "write-dir"],
)
def test_fs_errors_come_from_the_service(fs: FsHandle, service: LocalService, call: Any,
                                         text: str) -> None:
    with pytest.raises(RuntimeError) as info:
        call(fs)
    assert str(info.value) == text
    assert fs.read_json("/etc/hostname") == '{"path":"/etc/hostname","text":"box\\n"}'


def test_fs_on_a_vm_that_is_not_running_or_gone(client: Client, service: LocalService) -> None:
    rec = service.add_vm(status="stopped")
    fs = client.get(str(rec.id)).fs()
    with pytest.raises(RuntimeError) as info:
        fs.list_json("/")
    assert str(info.value) == f"conflict: VM {rec.id} is stopped, not running"
    del service.state.vms[rec.id]
    with pytest.raises(RuntimeError) as info:
        fs.list_json("/")
    assert str(info.value) == f"VM '{rec.id}' not found"


# --- SecretsHandle ---------------------------------------------------------------


def test_secrets_set_list_delete(any_client: Client, vm: VmRecord, service: LocalService) -> None:
    s = any_client.get(str(vm.id)).secrets()
    assert s.list_json() == "[]"
    assert s.set("B", "two") is None
    assert s.set(key="A", value="one") is None
    assert s.set("A", "uno") is None  # an update
    stored = service.vm(vm.id).secrets
    text = s.list_json()
    assert text == "[" + ",".join(
        f'{{"created_at":{stored[k].created_at},"id":"{stored[k].id}","name":"{k}",'
        f'"updated_at":{stored[k].updated_at}}}' for k in ("A", "B")) + "]"
    assert "uno" not in text and "inject_as" not in text
    assert s.delete("A") is None
    assert s.delete("never-set") is None  # the service answers false; still None
    assert [e["name"] for e in json.loads(s.list_json())] == ["B"]
    vid = vm.id.bytes
    assert [(r.rpc_method, r.message) for r in service.received] == [
        ("list_vm_secrets", [vid]),
        ("set_vm_secret", [vid, "B", "two"]),
        ("set_vm_secret", [vid, "A", "one"]),
        ("set_vm_secret", [vid, "A", "uno"]),
        ("list_vm_secrets", [vid]),
        ("delete_vm_secret", [vid, "A"]),
        ("delete_vm_secret", [vid, "never-set"]),
        ("list_vm_secrets", [vid]),
    ]


def test_secrets_errors_come_from_the_service(secrets: SecretsHandle, service: LocalService) -> None:
    with pytest.raises(RuntimeError, match="^invalid request: secret name must not be empty$"):
        secrets.set("", "v")
    service.script("set_vm_secret", times=1, body=frame("set_vm_secret", [False]))
    assert secrets.set("K", "v") is None  # the answer's boolean is not examined
    service.script("list_vm_secrets", times=1, status=502, body=b"")
    with pytest.raises(RuntimeError, match="^RPC request failed: HTTP 502 Bad Gateway - $"):
        secrets.list_json()
    assert secrets.list_json() == "[]"


# --- bad input -------------------------------------------------------------------

HUGE = 2**100
SURROGATE = "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"

FS_ERRORS: list[tuple[str, tuple[Any, ...], dict[str, Any], type[BaseException], str]] = [
    ("write_json", ("/tmp/a", b"x"), {}, TypeError, "argument 'text': 'bytes' object cannot be converted to str"),
    ("write_json", (b"/tmp/a", "x"), {}, TypeError, "argument 'path': 'bytes' object cannot be converted to str"),
    ("write_json", ("/tmp/a", "x", -1), {}, OverflowError, "mode must be between 0 and 4294967295, got -1"),
    ("write_json", ("/tmp/a", "x", 2**32), {}, OverflowError,
     "mode must be between 0 and 4294967295, got 4294967296"),
    ("write_json", ("/tmp/a", "x", HUGE), {}, OverflowError, interpreter_overflow_text(HUGE)),
    ("write_json", ("/tmp/a", "x", "644"), {}, TypeError,
     "argument 'mode': 'str' object cannot be interpreted as an integer"),
    ("write_json", ("/tmp/a", "x", 6.0), {}, TypeError,
     "argument 'mode': 'float' object cannot be interpreted as an integer"),
    ("write_json", ("/tmp/a", "\ud800"), {}, UnicodeEncodeError, SURROGATE),
    ("write_json", ("/tmp/a",), {}, TypeError, "FsHandle.write_json() missing 1 required positional argument: 'text'"),
    ("write_json", ("/a", "x", 1, 2), {}, TypeError,
     "FsHandle.write_json() takes from 2 to 3 positional arguments but 4 were given"),
    ("write_json", ("/a", "x"), {"perm": 1}, TypeError,
     "FsHandle.write_json() got an unexpected keyword argument 'perm'"),
    # Parameters convert in order: path first.
    ("write_json", (1, b"x", -1), {}, TypeError, "argument 'path': 'int' object cannot be converted to str"),
    ("read_json", (), {}, TypeError, "FsHandle.read_json() missing 1 required positional argument: 'path'"),
    ("read_json", ("/a", "/b"), {}, TypeError, "FsHandle.read_json() takes 1 positional argument but 2 were given"),
    ("read_json", (None,), {}, TypeError, "argument 'path': 'NoneType' object cannot be converted to str"),
    ("read_json", ("\ud800",), {}, UnicodeEncodeError, SURROGATE),
    ("list_json", ("/",), {"path": "/"}, TypeError, "FsHandle.list_json() got multiple values for argument 'path'"),
    ("list_json", (["/"],), {}, TypeError, "argument 'path': 'list' object cannot be converted to str"),
]

SECRETS_ERRORS: list[tuple[str, tuple[Any, ...], dict[str, Any], type[BaseException], str]] = [
    ("set", ("K", 1), {}, TypeError, "argument 'value': 'int' object cannot be converted to str"),
    ("set", (1, "v"), {}, TypeError, "argument 'key': 'int' object cannot be converted to str"),
    ("set", ("K", None), {}, TypeError, "argument 'value': 'NoneType' object cannot be converted to str"),
    ("set", ("\ud800", "v"), {}, UnicodeEncodeError, SURROGATE),
    ("set", ("K",), {}, TypeError, "SecretsHandle.set() missing 1 required positional argument: 'value'"),
    ("set", (), {}, TypeError, "SecretsHandle.set() missing 2 required positional arguments: 'key' and 'value'"),
    ("set", ("K", "v", "w"), {}, TypeError, "SecretsHandle.set() takes 2 positional arguments but 3 were given"),
    ("set", ("K", "v"), {"key": "K"}, TypeError, "SecretsHandle.set() got multiple values for argument 'key'"),
    ("delete", (), {}, TypeError, "SecretsHandle.delete() missing 1 required positional argument: 'key'"),
    ("delete", ("K",), {"name": "K"}, TypeError, "SecretsHandle.delete() got an unexpected keyword argument 'name'"),
    ("delete", (b"K",), {}, TypeError, "argument 'key': 'bytes' object cannot be converted to str"),
    ("list_json", ("K",), {}, TypeError, "SecretsHandle.list_json() takes no arguments (1 given)"),
]


@pytest.mark.parametrize(("method", "args", "kwargs", "error", "text"), FS_ERRORS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(FS_ERRORS)])
def test_fs_bad_input_sends_nothing(fs: FsHandle, service: LocalService, method: str,
                                    args: tuple[Any, ...], kwargs: dict[str, Any],
                                    error: type[BaseException], text: str) -> None:
    with pytest.raises(error) as info:
        getattr(fs, method)(*args, **kwargs)
    assert type(info.value) is error
    assert str(info.value) == text
    assert service.received == []
    assert fs.list_json("/tmp") == "[]"


@pytest.mark.parametrize(("method", "args", "kwargs", "error", "text"), SECRETS_ERRORS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(SECRETS_ERRORS)])
def test_secrets_bad_input_sends_nothing(secrets: SecretsHandle, service: LocalService, method: str,
                                         args: tuple[Any, ...], kwargs: dict[str, Any],
                                         error: type[BaseException], text: str) -> None:
    with pytest.raises(error) as info:
        getattr(secrets, method)(*args, **kwargs)
    assert type(info.value) is error
    assert str(info.value) == text
    assert service.received == []
    assert secrets.list_json() == "[]"

