"""vessa_sdk.aio calls in flight when their loop is closed or the
interpreter exits: their results are dropped, nothing crashes."""

from __future__ import annotations

import asyncio
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from support import TRANSPORTS, make_async_client, make_client, wait_until
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.records import VmRecord


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_results_for_a_closed_loop_are_dropped(service: LocalService, vm: VmRecord, transport: str) -> None:
    client = make_async_client(service, transport)
    branch = client.get(str(vm.id))
    service.script("get_vm", times=21, delay=0.5)
    loop = asyncio.new_event_loop()
    tasks = [loop.create_task(branch.get_json()) for _ in range(20)]
    loop.run_until_complete(asyncio.sleep(0.1))  # the calls are on their way
    loop.close()
    wait_until(lambda: len(service.calls("get_vm")) == 20)
    # The client is unharmed, on another loop; this answer comes after those
    # for the closed loop, delayed as they are.
    assert asyncio.run(branch.get_json()) == make_client(service, transport).get(str(vm.id)).get_json()
    assert not any(t.done() for t in tasks)


EXIT_SCRIPT = textwrap.dedent("""
    import asyncio, sys, threading
    from vessa_sdk.aio import AsyncClient

    url, token, vm_id, how = sys.argv[1:]
    branch = AsyncClient(token=token, base_url=url).get(vm_id)

    async def start_calls():
        calls = [asyncio.ensure_future(branch.get_json()) for _ in range(50)]
        await asyncio.sleep(0.05)
        return calls

    if how == "loop-abandoned":      # the loop is neither stopped nor closed
        loop = asyncio.new_event_loop()
        loop.run_until_complete(start_calls())
    elif how == "asyncio-run":       # the pending tasks are cancelled on the way out
        asyncio.run(start_calls())
    elif how == "loop-in-thread":    # the loop still runs in a daemon thread
        loop = asyncio.new_event_loop()
        threading.Thread(target=loop.run_forever, daemon=True).start()
        asyncio.run_coroutine_threadsafe(start_calls(), loop).result()
    elif how == "sys-exit":          # exits from inside the running loop
        async def main():
            await start_calls()
            sys.exit(0)
        asyncio.run(main())
""")

EXITS = ["loop-abandoned", "asyncio-run", "loop-in-thread", "sys-exit"]


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_interpreter_exit_with_calls_in_flight(service: LocalService, vm: VmRecord, tmp_path: Path,
                                               transport: str) -> None:
    script = tmp_path / "exit_in_flight.py"
    script.write_text(EXIT_SCRIPT)
    # Answers land before, during and after finalisation across the runs.
    service.script("get_vm", times=None, delay=0.1)
    url = service.https_url if transport == "h3" else service.http_url

    def one(run: int) -> tuple[int, str, int, str]:
        how = EXITS[run % len(EXITS)]
        done = subprocess.run([sys.executable, "-X", "dev", str(script), url, service.token, str(vm.id), how],
                              capture_output=True, text=True, timeout=60)
        return run, how, done.returncode, done.stderr[-600:]

    with ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(one, range(4 * len(EXITS))))
    assert [r for r in results if r[2] != 0 or "Fatal" in r[3]] == []
