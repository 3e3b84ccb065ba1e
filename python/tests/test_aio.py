"""vessa_sdk.aio against the local service: the same answers and errors as the
blocking client, concurrency without threads, cancellation, and loops or
interpreters that end while calls are in flight."""

from __future__ import annotations

import asyncio
import gc
import inspect
import itertools
import json
import logging
import os
import subprocess
import sys
import textwrap
import threading
import time
import types
import uuid
from collections.abc import Callable, Iterator
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any

import pytest

import vessa_sdk
from support import TRANSPORTS, make_client
from vessa_sdk import Branch, Client
from vessa_sdk.aio import AsyncBranch, AsyncClient, AsyncFsHandle, AsyncSecretsHandle
from vessa_sdk.testing import LocalService
from vessa_sdk.testing import files as service_files
from vessa_sdk.testing import handlers as service_handlers
from vessa_sdk.testing import state as service_state
from vessa_sdk.testing.records import VmRecord

ROOT = Path(__file__).resolve().parents[2]


def make_async_client(service: LocalService, transport: str = "h3") -> AsyncClient:
    url = service.https_url if transport == "h3" else service.http_url
    return AsyncClient(token=service.token, base_url=url)


def wait_until(condition: Callable[[], bool], timeout: float = 20.0) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.02)


def thread_count() -> int:
    return max(threading.active_count(), len(os.listdir("/proc/self/task")))


# --- the same surface ----------------------------------------------------------------

# asyncio's own additions: `await client.aclose()`.
ASYNC_ONLY = {"aclose"}

SURFACES = [
    (Client, AsyncClient, {"base_url", "get", "with_options", "close"}),
    (Branch, AsyncBranch, {"id", "fs", "secrets"}),
    (vessa_sdk.FsHandle, AsyncFsHandle, set()),
    (vessa_sdk.SecretsHandle, AsyncSecretsHandle, set()),
]


@pytest.mark.parametrize(("sync", "asynchronous", "plain"), SURFACES, ids=[s[1].__name__ for s in SURFACES])
def test_same_methods_and_only_remote_ones_are_coroutines(sync: type, asynchronous: type, plain: set[str]) -> None:
    names = {n for n in dir(sync) if not n.startswith("_")}
    assert names == {n for n in dir(asynchronous) if not n.startswith("_")} - ASYNC_ONLY
    coroutines = {n for n in names if inspect.iscoroutinefunction(getattr(asynchronous, n))}
    assert coroutines == names - plain


# --- the same answers ------------------------------------------------------------------

UNKNOWN = "00000000-0000-4000-8000-000000000001"

# Every method once, on one VM, in an order where each answer is worth having.
# The service's clocks and identifiers are pinned, so that two runs of the
# same steps give the same texts.
STEPS: list[tuple[str, Callable[[Any, Any], Any]]] = [
    ("regions_json", lambda c, b: c.regions_json()),
    ("branches_json", lambda c, b: c.branches_json()),
    ("get_json", lambda c, b: b.get_json()),
    ("exec_json", lambda c, b: b.exec_json(["echo", "hi"], working_dir="/tmp")),
    ("exec_json fails", lambda c, b: b.exec_json(["false"])),
    ("write_json", lambda c, b: b.fs().write_json("/tmp/a.txt", "h\u00e9\n", mode=0o600)),
    ("read_json", lambda c, b: b.fs().read_json("/tmp/a.txt")),
    ("list_json", lambda c, b: b.fs().list_json("/tmp")),
    ("read_json of a missing file", lambda c, b: b.fs().read_json("/nope")),
    ("secrets.set", lambda c, b: b.secrets().set("K", "v")),
    ("secrets.list_json", lambda c, b: b.secrets().list_json()),
    ("secrets.delete", lambda c, b: b.secrets().delete("K")),
    ("commit_json", lambda c, b: b.commit_json()),
    ("log_json", lambda c, b: b.log_json()),
    ("logs_json", lambda c, b: b.logs_json(50, since=0, stream="stdout")),
    ("pause_json", lambda c, b: b.pause_json()),
    ("get_json of an unknown VM", lambda c, b: c.get(UNKNOWN).get_json()),
    ("create", lambda c, b: c.create("ubuntu-24.04", "local-1", name="twin", wait_until_ready=False)),
    ("create in an unknown region", lambda c, b: c.create("ubuntu-24.04", "nowhere")),
    ("delete", lambda c, b: b.delete()),
    ("delete again", lambda c, b: b.delete()),
]


def describe(value: Any) -> Any:
    if isinstance(value, (Branch, AsyncBranch)):
        return ("branch", value.id)
    return ("value", value)


def describe_error(e: BaseException) -> Any:
    return ("error", type(e), str(e), getattr(e, "kind", None), getattr(e, "status", None),
            getattr(e, "__notes__", None))


@pytest.fixture
def fresh_vm(service: LocalService, monkeypatch: pytest.MonkeyPatch) -> Callable[[], VmRecord]:
    """Resets the service to one VM; its clocks and new identifiers are
    pinned, so that the same calls get the same answers after each reset."""
    counter: Iterator[int] = iter(())
    monkeypatch.setattr(service_state, "now_ms", lambda: 1_750_000_000_000)
    monkeypatch.setattr(service_handlers, "now_ms", lambda: 1_750_000_000_000)
    monkeypatch.setattr(service_files, "time", types.SimpleNamespace(time_ns=lambda: 1_750_000_000_000_000_000))
    monkeypatch.setattr(uuid, "uuid4", lambda: uuid.UUID(int=next(counter), version=4))

    def fresh() -> VmRecord:
        nonlocal counter
        service.reset()
        counter = itertools.count(1)
        service.state.clock = lambda: 1_750_000_000.0  # until the next reset
        return service.add_vm(name="box", vm_id=uuid.UUID("11111111-2222-4333-8444-555555555555"))

    return fresh


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_every_method_answers_as_the_sync_client(service: LocalService, fresh_vm: Callable[[], VmRecord],
                                                 transport: str) -> None:
    vm = fresh_vm()
    client = make_client(service, transport)
    branch = client.get(str(vm.id))
    expected = []
    for _, step in STEPS:
        try:
            expected.append(describe(step(client, branch)))
        except Exception as e:
            expected.append(describe_error(e))

    vm = fresh_vm()

    async def run() -> list[Any]:
        aclient = make_async_client(service, transport)
        abranch = aclient.get(str(vm.id))
        seen = []
        for _, step in STEPS:
            try:
                seen.append(describe(await step(aclient, abranch)))
            except Exception as e:
                seen.append(describe_error(e))
        return seen

    got = asyncio.run(run())
    for (name, _), want, have in zip(STEPS, expected, got):
        assert have == want, name
    assert [e[0] for e in expected].count("error") == 4  # the failing steps did fail


# --- the same call-shape and conversion errors ---------------------------------------

BAD_CALLS: list[tuple[str, Callable[[Any], Any]]] = [
    ("Client()", lambda m: m.client_type(1, 2, 3)),
    ("Client(token=1)", lambda m: m.client_type(token=1)),
    ("get()", lambda m: m.client.get()),
    ("get('x')", lambda m: m.client.get("x")),
    ("create()", lambda m: m.client.create("img")),
    ("create(ipv4='x')", lambda m: m.client.create("img", "r", ipv4="x")),
    ("regions_json(1)", lambda m: m.client.regions_json(1)),
    ("get_json(1)", lambda m: m.branch.get_json(1)),
    ("delete(force=True)", lambda m: m.branch.delete(force=True)),
    ("exec_json()", lambda m: m.branch.exec_json()),
    ("exec_json('ls', bogus=1)", lambda m: m.branch.exec_json("ls", bogus=1)),
    ("exec_json(['\\ud800'])", lambda m: m.branch.exec_json(["\ud800"])),
    ("logs_json(-1)", lambda m: m.branch.logs_json(-1)),
    ("logs_json('10')", lambda m: m.branch.logs_json("10")),
    ("fs(1)", lambda m: m.branch.fs(1)),
    ("write_json('/p')", lambda m: m.branch.fs().write_json("/p")),
    ("write_json mode", lambda m: m.branch.fs().write_json("/p", "t", mode=2**40)),
    ("secrets.set(1, 'v')", lambda m: m.branch.secrets().set(1, "v")),
    ("secrets.list_json(1)", lambda m: m.branch.secrets().list_json(1)),
]


@pytest.mark.parametrize("call", [c[1] for c in BAD_CALLS], ids=[c[0] for c in BAD_CALLS])
def test_bad_calls_fail_as_in_the_sync_client(service: LocalService, vm: VmRecord,
                                             call: Callable[[Any], Any]) -> None:
    client = make_client(service)
    sync = types.SimpleNamespace(client_type=Client, client=client, branch=client.get(str(vm.id)))
    with pytest.raises(Exception) as expected:
        call(sync)

    async def run() -> BaseException:
        aclient = make_async_client(service)
        asynchronous = types.SimpleNamespace(client_type=AsyncClient, client=aclient,
                                             branch=aclient.get(str(vm.id)))
        try:
            result = call(asynchronous)
            if inspect.isawaitable(result):
                await result
        except Exception as e:
            return e
        raise AssertionError("no error")

    error = asyncio.run(run())
    assert (type(error), str(error)) == (type(expected.value), str(expected.value))
    assert service.received == []


# --- the same log records ----------------------------------------------------------------


def test_calls_log_as_in_the_sync_client(service: LocalService, caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.DEBUG, logger="vessa_sdk")
    service.script("list_regions", times=2, delay=2.5)  # long enough for a progress report

    def seen() -> set[tuple[str, int, str]]:
        # The SDK's own records (not the local service's), without elapsed times.
        return {(r.name, r.levelno, r.getMessage().split(" (")[0]) for r in caplog.records
                if r.name.startswith("vessa_sdk.") and not r.name.startswith("vessa_sdk.testing")}

    make_client(service).regions_json()
    wait_until(lambda: ("vessa_sdk.client", logging.INFO, "Connected over QUIC to " + service.https_url[8:]) in seen())
    expected = seen()
    assert ("vessa_sdk.client", logging.INFO, "Waiting for list regions") in expected, expected
    caplog.clear()
    asyncio.run(make_async_client(service).regions_json())
    # The call's progress reports arrive by the time the await returns, as
    # with the blocking call; events of the connection may come later.
    assert ("vessa_sdk.client", logging.INFO, "Waiting for list regions") in seen()
    wait_until(lambda: seen() == expected)


# --- no thread per call -----------------------------------------------------------------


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


# --- cancellation --------------------------------------------------------------------------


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


# --- loops and interpreters that end with calls in flight -------------------------------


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


# --- the example ------------------------------------------------------------------------


def test_async_quickstart_runs_against_the_local_service() -> None:
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "run_quickstart.py"), "quickstart_async.py"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "deleted VM" in done.stdout
