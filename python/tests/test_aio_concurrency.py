"""vessa_sdk.aio without a thread per call: many calls wait together, hold
no threads, and leave no futures behind."""

from __future__ import annotations

import asyncio
import gc
import json
import os
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from support import TRANSPORTS, UNKNOWN, make_async_client, make_client
from vessa_sdk import Client
from vessa_sdk.aio import AsyncClient
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.records import VmRecord


def thread_count() -> int:
    return max(threading.active_count(), len(os.listdir("/proc/self/task")))


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_thousand_delayed_calls_wait_together(service: LocalService, vm: VmRecord, transport: str) -> None:
    expected = make_client(service, transport).get(str(vm.id)).exec_json(["echo", "x"])
    service.script("exec_vm", times=None, delay=1.0)

    async def run() -> tuple[list[str], float]:
        branch = make_async_client(service, transport).get(str(vm.id))
        started = time.monotonic()
        texts = await asyncio.gather(*(branch.exec_json(["echo", "x"]) for _ in range(1000)))
        return texts, time.monotonic() - started

    texts, took = asyncio.run(run())
    assert texts == [expected] * 1000
    # One after another they would take 1,000 s; together, the time of one
    # plus what the local service needs to handle 1,000 requests.
    assert took < 30
    assert len(service.calls("exec_vm")) == 1001


@pytest.fixture
def service_process(tmp_path: Path) -> Iterator[dict[str, Any]]:
    """The local service in a process of its own: ten thousand answers from a
    service on a thread of this process would compete with the loop under
    test for the interpreter lock, and on older interpreters take longer
    than a call's time limit."""
    proc = subprocess.Popen([sys.executable, "-m", "vessa_sdk.testing", "--ready-after", "0",
                             "--ca-file", str(tmp_path / "ca.pem")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert proc.stdout is not None
        yield json.loads(proc.stdout.readline())
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def test_ten_thousand_awaits_hold_no_threads(service_process: dict[str, Any],
                                             monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("SSL_CERT_FILE", service_process["ca_file"])
    url, token = service_process["https_url"], service_process["token"]
    vm_id = Client(token=token, base_url=url).create("ubuntu-24.04", "local-1", name="box").id

    async def run() -> tuple[int, int, set[str]]:
        branch = AsyncClient(token=token, base_url=url).get(vm_id)
        await branch.get_json()  # connected: the runtime's threads are up
        before = thread_count()
        peak = before
        calls = [asyncio.ensure_future(branch.get_json()) for _ in range(10_000)]
        while not all(c.done() for c in calls):
            peak = max(peak, thread_count())
            await asyncio.sleep(0.05)
        return before, peak, set(await asyncio.gather(*calls))

    before, peak, texts = asyncio.run(run())
    assert len(texts) == 1
    assert peak <= before + 4, (before, peak)


def test_finished_calls_leave_no_futures_behind(service: LocalService, vm: VmRecord) -> None:
    def futures() -> int:
        gc.collect()
        return sum(isinstance(o, asyncio.Future) for o in gc.get_objects())

    async def run() -> None:
        client = make_async_client(service)
        ids = [str(vm.id), UNKNOWN] * 100  # answers and failures
        await asyncio.gather(*(client.get(i).get_json() for i in ids), return_exceptions=True)

    asyncio.run(run())
    before = futures()
    asyncio.run(run())
    assert futures() <= before
