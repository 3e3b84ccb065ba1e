"""vessa_sdk.aio against the local service: the same methods, answers, call
errors and log records as the blocking client, and the asyncio example."""

from __future__ import annotations

import asyncio
import inspect
import itertools
import logging
import subprocess
import sys
import types
import uuid
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import vessa_sdk
from support import TRANSPORTS, UNKNOWN, make_async_client, make_client, wait_until
from vessa_sdk import Branch, Client
from vessa_sdk.aio import AsyncBranch, AsyncClient, AsyncFsHandle, AsyncSecretsHandle
from vessa_sdk.testing import LocalService
from vessa_sdk.testing import files as service_files
from vessa_sdk.testing import handlers as service_handlers
from vessa_sdk.testing import state as service_state
from vessa_sdk.testing.records import VmRecord

ROOT = Path(__file__).resolve().parents[2]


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


# --- the example ------------------------------------------------------------------------


def test_async_quickstart_runs_against_the_local_service() -> None:
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "run_quickstart.py"), "quickstart_async.py"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "deleted VM" in done.stdout
