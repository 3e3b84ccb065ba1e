"""Time limits of calls: a client's own setting (Client.with_options) in
place of the 30-s wait for a response head, over both clients."""

from __future__ import annotations

import asyncio
import math
import threading
import time
from collections.abc import Callable
from typing import Any

import pytest

import vessa_sdk
from support import make_client
from vessa_sdk import Client
from vessa_sdk.aio import AsyncClient
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.records import VmRecord

DEFAULT_TEXT = "\n\n  timed out waiting for RPC response\n  request timeout: 30s"


def wait_until(condition: Callable[[], bool]) -> None:
    deadline = time.monotonic() + 10
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.02)


def limited_text(service: LocalService, seconds: str) -> str:
    return (f"connection failed\n\n  server: {service.https_url}/rpc\n\n"
            f"  timed out after {seconds} s waiting for RPC response\n  request timeout: {seconds}s")


@pytest.mark.parametrize(
    "script",
    [{"hang": True}, {"trickle": 0.3}],
    ids=["no-head", "trickled-body"],
)
def test_a_short_limit_ends_the_whole_call_and_resets_its_stream(client: Client, service: LocalService,
                                                                 vm: VmRecord, script: dict[str, Any]) -> None:
    # The trickled body makes progress all the time, so only a limit on the
    # whole call, head and body together, can end it.
    service.script("exec_json", **script)
    limited = client.with_options(timeout=0.5)
    branch = limited.get(vm.sdk_id)  # a handle keeps its client's setting
    started = time.monotonic()
    with pytest.raises(vessa_sdk.TimeoutError) as info:
        branch.exec_json(["sleep", "60"])
    assert time.monotonic() - started < 10  # not the 30 s it replaced
    assert str(info.value) == limited_text(service, "0.5")
    assert info.value.request_id == service.calls("exec_vm")[-1].header("x-request-id")
    wait_until(lambda: service.client_resets() == 1)
    # Nothing is left behind: the same connection answers the next call.
    service.clear_scripts()
    assert branch.get_json()


def test_the_setting_belongs_to_the_new_client_only(client: Client, service: LocalService, vm: VmRecord) -> None:
    limited = client.with_options(timeout=0.5)
    for c, limit in [(limited, "0.5"), (limited.with_options(), "0.5"), (limited.with_options(timeout=0.25), "0.25")]:
        service.script("get_vm", hang=True)
        with pytest.raises(vessa_sdk.TimeoutError) as info:
            c.get(vm.sdk_id).get_json()
        assert str(info.value) == limited_text(service, limit)
    service.clear_scripts()
    # The original is unchanged.
    service.script("get_vm", delay=1)
    assert client.get(vm.sdk_id).get_json()


def test_a_limit_given_to_one_call_ends_with_it(client: Client, service: LocalService) -> None:
    service.script("create_vm", hang=True)
    with pytest.raises(vessa_sdk.TimeoutError) as info:
        client.create("img", "local-1", timeout=0.5)
    assert str(info.value) == limited_text(service, "0.5")
    service.clear_scripts()
    # The Branch it returns belongs to the client, not to the call's limit.
    branch = client.create("img", "local-1", wait_until_ready=False, timeout=0.5)
    service.script("get_vm", delay=1)
    assert branch.get_json()


@pytest.mark.parametrize(
    ("value", "error", "text"),
    [
        (0, ValueError, "timeout must be a positive number of seconds, got 0"),
        (-1.5, ValueError, "timeout must be a positive number of seconds, got -1.5"),
        (math.nan, ValueError, "timeout must be a positive number of seconds, got nan"),
        ("5", TypeError, "argument 'timeout': must be real number, not str"),
        (True, TypeError, "argument 'timeout': must be a number of seconds, not bool"),
    ],
)
def test_bad_limits_are_refused(client: Client, value: Any, error: type[Exception], text: str) -> None:
    with pytest.raises(error) as info:
        client.with_options(timeout=value)
    assert str(info.value) == text


def test_asyncio_honours_the_setting(service: LocalService, vm: VmRecord) -> None:
    async def main() -> None:
        limited = AsyncClient(token=service.token, base_url=service.https_url).with_options(timeout=0.5)
        assert isinstance(limited, AsyncClient)
        service.script("get_vm", hang=True)
        with pytest.raises(vessa_sdk.TimeoutError) as info:
            await limited.get(vm.sdk_id).get_json()
        assert str(info.value) == limited_text(service, "0.5")
        assert await limited.get(vm.sdk_id).get_json()

    asyncio.run(main())
    wait_until(lambda: service.client_resets() == 1)


@pytest.mark.slow
def test_a_long_command_outlasts_the_head_limit_only_with_a_longer_setting(service: LocalService,
                                                                           vm: VmRecord) -> None:
    # The service answers 31 s late: past the default limit, within 60 s and
    # within no limit. The three calls wait together.
    service.script("exec_json", times=3, delay=31)
    client = make_client(service)
    outcomes: dict[str, Any] = {}

    def run(name: str, c: Client) -> None:
        try:
            outcomes[name] = c.get(vm.sdk_id).exec_json(["sleep", "31"])
        except vessa_sdk.VessaError as e:
            outcomes[name] = e

    threads = [threading.Thread(target=run, args=args)
               for args in [("default", client), ("60", client.with_options(timeout=60)),
                            ("none", client.with_options(timeout=None))]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert isinstance(outcomes["default"], vessa_sdk.TimeoutError)
    assert str(outcomes["default"]).endswith(DEFAULT_TEXT)
    assert isinstance(outcomes["60"], str) and isinstance(outcomes["none"], str)
