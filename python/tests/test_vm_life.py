"""A VM's start as a program handles it: waiting later for a VM created
without waiting, VmStartError naming the VM and why, and the request id on
every failure, not-found answers included."""

from __future__ import annotations

import asyncio
import time
from collections.abc import Callable
from typing import Any

import pytest

import vessa_sdk
from support import frame
from vessa_sdk import Client, NotFoundError, VmStartError
from vessa_sdk.aio import AsyncClient
from vessa_sdk.testing import LocalService


@pytest.mark.parametrize(
    ("stages", "reason", "raises", "fields"),
    [
        ([("creating", 0.3), ("running", None)], None, None, None),
        ([("creating", 0.2), ("failed", None)], "disk full", VmStartError, "disk full"),
        ([("starting", 0.1), ("failed", None)], None, VmStartError, None),
        ([("creating", None)], None, VmStartError, None),  # never runs: the wait's limit
    ],
    ids=["runs", "fails", "fails-without-reason", "too-slow"],
)
def test_wait_until_ready_waits_as_create_does(client: Client, service: LocalService, stages: Any,
                                               reason: str | None, raises: type[Exception] | None,
                                               fields: str | None) -> None:
    service.set_schedule(stages, reason)
    branch = client.create("img", "local-1", wait_until_ready=False)
    if raises is None:
        assert branch.wait_until_ready(timeout=10, interval=0.05) is None
        assert '"status":"running"' in branch.get_json()
        return
    with pytest.raises(raises) as info:
        branch.wait_until_ready(timeout=1, interval=0.05)
    assert info.value.vm_id == branch.id  # type: ignore[attr-defined]
    assert info.value.reason == fields  # type: ignore[attr-defined]
    assert info.value.request_id == service.calls("get_vm")[-1].header("x-request-id")  # type: ignore[attr-defined]


def test_create_names_the_vm_that_failed_to_start(client: Client, service: LocalService) -> None:
    service.set_schedule([("creating", 0.1), ("failed", None)], "out of capacity")
    with pytest.raises(VmStartError) as info:
        client.create("img", "local-1")
    (vm_id,) = service.state.vms
    assert (info.value.vm_id, info.value.reason) == (str(vm_id), "out of capacity")
    client.get(info.value.vm_id).delete()  # what the id is for
    assert service.state.vms == {}


def test_a_running_vm_is_ready_at_once(client: Client, service: LocalService) -> None:
    branch = client.get(service.add_vm().sdk_id)
    started = time.monotonic()
    branch.wait_until_ready(interval=30)  # looks before it sleeps
    assert time.monotonic() - started < 10
    assert len(service.calls("get_vm")) == 1


@pytest.mark.parametrize(
    ("use", "wire"),
    [
        (lambda b: b.get_json(), "get_vm"),
        (lambda b: b.wait_until_ready(interval=0.05), "get_vm"),
    ],
    ids=["get_json", "wait_until_ready"],
)
def test_not_found_carries_the_request_id_sent(client: Client, service: LocalService,
                                                 use: Callable[[Any], Any], wire: str) -> None:
    # The service answers "no such VM" with an empty document: the SDK
    # decides that it is not found.
    branch = client.get("0190f5a2-1c3b-7d4e-8f60-123456789abc")
    with pytest.raises(NotFoundError) as info:
        use(branch)
    assert info.value.request_id == service.calls(wire)[-1].header("x-request-id")


def test_a_vm_gone_while_create_waits_names_the_lookup(client: Client, service: LocalService) -> None:
    service.set_schedule([("creating", None)])
    service.script("get_vm", times=1, body=frame("get_vm", []))
    with pytest.raises(NotFoundError) as info:
        client.create("img", "local-1")
    assert info.value.request_id == service.calls("get_vm")[-1].header("x-request-id")


@pytest.mark.parametrize(
    ("kwargs", "error", "text"),
    [
        ({"timeout": 0}, ValueError, "timeout must be a positive number of seconds, got 0"),
        ({"interval": -1}, ValueError, "interval must be a positive number of seconds, got -1"),
        ({"timeout": "1"}, TypeError, "argument 'timeout': must be real number, not str"),
    ],
)
def test_wait_until_ready_refuses_bad_limits(client: Client, service: LocalService, kwargs: dict[str, Any],
                                             error: type[Exception], text: str) -> None:
    with pytest.raises(error) as info:
        client.get(service.add_vm().sdk_id).wait_until_ready(**kwargs)
    assert str(info.value) == text
    assert service.received == []


def test_asyncio_wait_until_ready(service: LocalService) -> None:
    service.set_schedule([("creating", 0.2), ("failed", None)], "no image")

    async def main() -> VmStartError:
        client = AsyncClient(token=service.token, base_url=service.https_url)
        branch = await client.create("img", "local-1", wait_until_ready=False)
        with pytest.raises(VmStartError) as info:
            await branch.wait_until_ready(interval=0.05)
        assert info.value.vm_id == branch.id
        return info.value

    assert asyncio.run(main()).reason == "no image"
    assert vessa_sdk.VmStartError is VmStartError
