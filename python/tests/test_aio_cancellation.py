"""Cancelling a vessa_sdk.aio call: by its task, wait_for or timeout, the
request is cancelled and not retried; a cancelled create stops polling."""

from __future__ import annotations

import asyncio
import sys
import time
from collections.abc import Callable
from typing import Any

import pytest

from support import TRANSPORTS, make_async_client, wait_until
from vessa_sdk.testing import LocalService


# Each is handed the task of a call whose request has reached the service.
async def cancel_by_task(task: asyncio.Task[Any]) -> None:
    task.cancel()
    await task


async def cancel_by_wait_for(task: asyncio.Task[Any]) -> None:
    await asyncio.wait_for(task, 0.2)


async def cancel_by_timeout(task: asyncio.Task[Any]) -> None:
    async with asyncio.timeout(0.2):  # type: ignore[attr-defined]
        await task


CANCELLERS = [
    pytest.param(cancel_by_task, asyncio.CancelledError, id="task.cancel"),
    pytest.param(cancel_by_wait_for, asyncio.TimeoutError, id="wait_for"),
    pytest.param(cancel_by_timeout, TimeoutError, id="timeout",
                 marks=pytest.mark.skipif(sys.version_info < (3, 11), reason="asyncio.timeout is 3.11+")),
]


async def until(condition: Callable[[], bool], timeout: float = 20.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        await asyncio.sleep(0.02)


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize(("cancel", "error"), CANCELLERS)
def test_cancelling_the_task_cancels_the_call(service: LocalService, transport: str,
                                              cancel: Callable[[Any], Any], error: type[BaseException]) -> None:
    client = make_async_client(service, transport)

    async def run() -> str:
        await client.regions_json()  # connected
        service.script("list_regions", times=1, hang=True)
        task = asyncio.ensure_future(client.regions_json())
        await until(lambda: len(service.calls("list_regions")) == 2)
        with pytest.raises(error):
            await cancel(task)
        assert task.cancelled()
        return await client.regions_json()

    assert asyncio.run(run())
    if transport == "h3":
        wait_until(lambda: service.client_resets() == 1)
    # Cancelled, not retried.
    assert len(service.calls("list_regions")) == 3


def test_cancelling_a_create_stops_waiting_for_the_vm(service: LocalService) -> None:
    client = make_async_client(service)
    service.set_schedule([("creating", None)])  # never runs

    async def run() -> None:
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(client.create("ubuntu-24.04", "local-1"), 1.0)

    asyncio.run(run())
    polls = len(service.calls("get_vm"))
    time.sleep(1.5)  # longer than the polling interval
    assert len(service.calls("get_vm")) == polls
