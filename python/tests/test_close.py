"""Closing a client: what fails afterwards and how, closing twice, from a
with block, from another thread while a call waits, from inside a logging
handler, and the asyncio client's ways."""

from __future__ import annotations

import asyncio
import logging
import os
import threading
import time
from collections.abc import Callable
from typing import Any

import pytest

from support import TRANSPORTS, make_client
from vessa_sdk import Client, ClientClosedError, VessaError
from vessa_sdk.aio import AsyncClient
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.records import VmRecord

@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_closed_client_and_all_it_made_refuse_calls_at_once(service: LocalService, vm: VmRecord,
                                                               transport: str) -> None:
    client = make_client(service, transport)
    branch = client.get(vm.sdk_id)
    fs, view = branch.fs(), client.with_options(timeout=5)
    assert branch.get_json()
    sent = len(service.received)
    client.close()
    client.close()  # a second close does nothing
    uses: list[Callable[[], Any]] = [
        client.regions_json, branch.get_json, lambda: fs.list_json("/"), view.branches_json,
        lambda: client.get(vm.sdk_id), client.__enter__,
    ]
    for use in uses:
        with pytest.raises(ClientClosedError, match="^client is closed$"):
            use()
    assert len(service.received) == sent
    assert client.base_url() == (service.https_url if transport == "h3" else service.http_url)
    # Closing one view closes them all: they share the connections.
    other = make_client(service, transport)
    other.with_options(timeout=1).close()
    with pytest.raises(ClientClosedError):
        other.regions_json()


def test_with_block_closes_and_lets_the_exception_through(service: LocalService) -> None:
    with make_client(service) as client:
        assert client.regions_json()
    with pytest.raises(ClientClosedError):
        client.regions_json()
    with pytest.raises(KeyError):
        with make_client(service) as client:
            raise KeyError("mine")
    with pytest.raises(ClientClosedError):
        client.regions_json()


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_close_while_another_thread_waits_ends_that_call(service: LocalService, transport: str) -> None:
    client = make_client(service, transport)
    client.regions_json()
    service.script("list_regions", hang=True)
    outcome: list[BaseException | str] = []

    def call() -> None:
        try:
            outcome.append(client.regions_json())
        except BaseException as e:  # noqa: BLE001 - the test looks at whatever came
            outcome.append(e)

    waiter = threading.Thread(target=call)
    waiter.start()
    deadline = time.monotonic() + 10
    while not service.calls("list_regions")[1:] and time.monotonic() < deadline:
        time.sleep(0.01)
    client.close()
    waiter.join(10)
    assert not waiter.is_alive()
    assert len(outcome) == 1 and isinstance(outcome[0], VessaError), outcome


def test_close_from_a_logging_handler_does_not_deadlock(service: LocalService) -> None:
    client = make_client(service)

    class Closer(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            client.close()

    logger = logging.getLogger("vessa_sdk.client")
    handler, level = Closer(), logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        done = threading.Thread(target=lambda: _swallow(client.regions_json))
        done.start()
        done.join(20)
        assert not done.is_alive()
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)
    with pytest.raises(ClientClosedError):
        client.regions_json()


def _swallow(call: Callable[[], Any]) -> None:
    try:
        call()
    except VessaError:
        pass


def test_asyncio_close(service: LocalService) -> None:
    async def main() -> None:
        async with AsyncClient(token=service.token, base_url=service.https_url) as client:
            assert await client.regions_json()
        with pytest.raises(ClientClosedError):
            await client.regions_json()
        with pytest.raises(ClientClosedError):
            async with client:
                pass
        other = AsyncClient(token=service.token, base_url=service.https_url)
        await other.aclose()
        await other.aclose()
        other.close()
        with pytest.raises(ClientClosedError):
            await other.with_options(timeout=1).branches_json()

    asyncio.run(main())


def _threads() -> set[int]:
    return {int(t) for t in os.listdir("/proc/self/task")}


# A host name is looked up on a thread that ends with the answer.
@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_closed_client_s_threads_end(service: LocalService, transport: str, host: str) -> None:
    make_client(service, transport).close()  # the process-wide log delivery thread, started once
    before = _threads()
    url = (service.https_url if transport == "h3" else service.http_url).replace("127.0.0.1", host)
    client = Client(token=service.token, base_url=url)
    client.regions_json()
    started = _threads() - before
    assert started  # the client's runtime
    client.close()
    deadline = time.monotonic() + 10
    while _threads() & started and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not _threads() & started
