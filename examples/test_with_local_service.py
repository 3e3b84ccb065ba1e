"""Testing code that uses the SDK, offline: the pytest fixtures of
vessa_sdk.testing give each test a fresh local service and a Client for it.
Copy this file next to your tests and run `pytest`."""

from __future__ import annotations

import json

import pytest

from vessa_sdk import Client, RateLimitedError
from vessa_sdk.testing import LocalService, RpcError

pytest_plugins = ["vessa_sdk.testing.pytest_plugin"]


def largest_file(client: Client, vm_id: str, directory: str) -> str | None:
    """The code under test: the name of the largest file in a VM's directory."""
    entries = json.loads(client.get(vm_id).fs().list_json(directory))
    files = [e for e in entries if not e["is_dir"]]
    return max(files, key=lambda e: e["size"])["name"] if files else None


def test_largest_file(vessa_client: Client, service: LocalService) -> None:
    vm = service.add_vm(name="box")  # straight into the service's state
    fs = vessa_client.get(vm.sdk_id).fs()
    fs.write_json("/data/a.txt", "short")
    fs.write_json("/data/b.txt", "a little longer")

    assert largest_file(vessa_client, vm.sdk_id, "/data") == "b.txt"
    # What the service received, for checks on the requests themselves.
    assert service.calls("vm_fs_list")[-1].message[1] == "/data"


def test_rate_limit_reaches_the_caller(vessa_client: Client, service: LocalService) -> None:
    vm = service.add_vm()
    service.script("vm_fs_list", times=1, error=RpcError.rate_limited(1500))

    with pytest.raises(RateLimitedError) as info:
        largest_file(vessa_client, vm.sdk_id, "/")
    assert info.value.retry_after == 1.5
    assert largest_file(vessa_client, vm.sdk_id, "/") is None  # the next call is answered normally
