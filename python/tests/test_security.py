"""What must not leak or be mistaken: the token over plain HTTP to another
machine, credentials written into the URL, keyword names with NUL."""

from __future__ import annotations

import contextlib
import socket
import uuid
from typing import Any, Callable

import pytest

from support import make_client
from vessa_sdk import Client, VessaError
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.records import VmRecord

OPT_IN = "VESSA_ALLOW_INSECURE_HTTP"


def non_loopback_url(service: LocalService) -> str:
    # 0.0.0.0 reaches this machine on Linux without being a loopback address.
    return f"http://0.0.0.0:{service.http_port}"


def test_plain_http_to_another_host_fails_before_sending(
        service: LocalService, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv(OPT_IN, raising=False)
    url = non_loopback_url(service)
    client = Client(token=service.token, base_url=url)  # construction still accepts it
    with pytest.raises(RuntimeError) as info:
        client.regions_json()
    assert str(info.value) == (
        f"failed to send request\n  server: {url}/rpc\n"
        "  error: refusing to send the token in clear text over http:// to 0.0.0.0, which is not this "
        "machine; use https://, or set VESSA_ALLOW_INSECURE_HTTP=1 to allow it")
    assert service.received == []


@pytest.mark.parametrize("value, allowed", [("1", True), ("0", False), ("yes", False), ("", False)])
def test_plain_http_opt_in_is_read_at_construction(
        service: LocalService, monkeypatch: pytest.MonkeyPatch, value: str, allowed: bool) -> None:
    monkeypatch.setenv(OPT_IN, value)
    client = Client(token=service.token, base_url=non_loopback_url(service))
    monkeypatch.setenv(OPT_IN, "0" if allowed else "1")  # later changes do not count
    if allowed:
        assert client.regions_json()
        assert service.received[-1].header("authorization") == f"Bearer {service.token}"
    else:
        with pytest.raises(RuntimeError, match=OPT_IN):
            client.regions_json()
        assert service.received == []


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_plain_http_to_loopback_needs_no_opt_in(
        service: LocalService, monkeypatch: pytest.MonkeyPatch, host: str) -> None:
    monkeypatch.delenv(OPT_IN, raising=False)
    assert Client(token=service.token, base_url=f"http://{host}:{service.http_port}").regions_json()


def closed_port(kind: socket.SocketKind) -> int:
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        port: int = s.getsockname()[1]
        return port


@pytest.mark.parametrize("scheme, kind", [("https", socket.SOCK_DGRAM), ("http", socket.SOCK_STREAM)])
def test_credentials_in_the_url_are_never_shown(scheme: str, kind: socket.SocketKind) -> None:
    port = closed_port(kind)
    client = Client(token="t", base_url=f"{scheme}://user:s3cret@127.0.0.1:{port}")
    with pytest.raises(RuntimeError) as info:
        client.regions_json()
    text = str(info.value)
    assert "s3cret" not in text and "user:" not in text
    assert f"  server: {scheme}://***@127.0.0.1:{port}/rpc\n" in text


@pytest.mark.parametrize("name", ["id\0x", "id\0", "i\0d"])
def test_keyword_names_are_compared_whole(service: LocalService, name: str) -> None:
    client = make_client(service)
    with pytest.raises(TypeError) as info:
        client.get(**{name: str(uuid.uuid4())})
    assert str(info.value) == f"Client.get() got an unexpected keyword argument '{name}'"
    assert service.received == []


# Anyone on the path can replay 0-RTT early data. A new Client's first call
# resumes the session and travels in it only when it changes nothing.
FIRST_CALLS: list[tuple[str, bool, Callable[[Client, VmRecord], Any]]] = [
    ("list_regions", True, lambda c, vm: c.regions_json()),
    ("list_vms", True, lambda c, vm: c.branches_json()),
    ("get_vm", True, lambda c, vm: c.get(vm.sdk_id).get_json()),
    ("vm_logs", True, lambda c, vm: c.get(vm.sdk_id).logs_json(10)),
    ("vm_fs_read", True, lambda c, vm: c.get(vm.sdk_id).fs().read_json("/etc/hostname")),
    ("vm_fs_list", True, lambda c, vm: c.get(vm.sdk_id).fs().list_json("/")),
    ("list_vm_secrets", True, lambda c, vm: c.get(vm.sdk_id).secrets().list_json()),
    ("create_vm", False, lambda c, vm: c.create("ubuntu", "local", wait_until_ready=False)),
    ("delete_vm", False, lambda c, vm: c.get(vm.sdk_id).delete()),
    ("stop_vm", False, lambda c, vm: c.get(vm.sdk_id).pause_json()),
    ("snapshot_vm", False, lambda c, vm: c.get(vm.sdk_id).commit_json()),
    ("exec_vm", False, lambda c, vm: c.get(vm.sdk_id).exec_json(["true"])),
    ("vm_fs_write", False, lambda c, vm: c.get(vm.sdk_id).fs().write_json("/tmp/x", "x")),
    ("set_vm_secret", False, lambda c, vm: c.get(vm.sdk_id).secrets().set("K", "v")),
    ("delete_vm_secret", False, lambda c, vm: c.get(vm.sdk_id).secrets().delete("K")),
]


@pytest.mark.parametrize("method, replayable, call", FIRST_CALLS, ids=[m for m, _, _ in FIRST_CALLS])
def test_only_calls_that_change_nothing_travel_as_early_data(
        service: LocalService, vm: VmRecord, method: str, replayable: bool,
        call: Callable[[Client, VmRecord], Any]) -> None:
    # A fresh session ticket to resume (the service takes each once): the
    # second call goes after the handshake, so behind the ticket.
    warm = make_client(service)
    warm.regions_json()
    warm.regions_json()
    with contextlib.suppress(VessaError):  # what the service answers does not matter here
        call(make_client(service), vm)
    request = service.received[-1]
    assert (request.rpc_method, request.early_data) == (method, replayable)
