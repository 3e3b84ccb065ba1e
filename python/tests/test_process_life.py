"""Process life: calls still waiting when the interpreter exits, Ctrl-C (or
any signal handler that raises) during a call, and fork."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings
from collections.abc import Callable, Iterator
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from types import FrameType

import pytest

from support import TRANSPORTS, make_client
from vessa_sdk import Client
from vessa_sdk.testing import LocalService

# --- exit with calls in flight --------------------------------------------------

# Daemon threads wait for replies that arrive while the interpreter is
# finalising. The object whose finaliser sleeps keeps the interpreter in that
# state (with the lock free) until the replies are in, so that every run
# exercises the path; it lives in a module of its own because the daemon
# threads' frames keep __main__'s globals alive.
EXIT_SCRIPT = textwrap.dedent("""
    import sys, threading, time, types
    from vessa_sdk import Client

    url, token, calls, main_wait, teardown = sys.argv[1:6]
    client = Client(token=token, base_url=url)

    def call() -> None:
        try:
            client.regions_json()
        except BaseException:
            pass

    for _ in range(int(calls)):
        threading.Thread(target=call, daemon=True).start()

    class SlowTeardown:
        def __del__(self) -> None:
            time.sleep(float(teardown))

    holder = types.ModuleType("holder")
    sys.modules["holder"] = holder
    holder.keep = SlowTeardown()  # type: ignore[attr-defined]
    del holder
    time.sleep(float(main_wait))
""")


def run_exit_script(path: Path, url: str, token: str, calls: int, main_wait: float,
                    teardown: float) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-X", "dev", str(path), url, token, str(calls), str(main_wait), str(teardown)],
        capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_replies_arriving_during_finalisation_are_dropped(
        service: LocalService, tmp_path: Path, transport: str) -> None:
    script = tmp_path / "exit_in_flight.py"
    script.write_text(EXIT_SCRIPT)
    service.script("list_regions", times=None, delay=0.5)
    url = service.https_url if transport == "h3" else service.http_url
    done = run_exit_script(script, url, service.token, calls=4, main_wait=0.1, teardown=1.5)
    assert done.returncode == 0, done.stderr
    assert "Fatal" not in done.stderr and "terminate" not in done.stderr, done.stderr


@pytest.mark.slow
@pytest.mark.parametrize("transport", TRANSPORTS)
def test_exit_with_calls_in_flight_50_times(service: LocalService, tmp_path: Path, transport: str) -> None:
    script = tmp_path / "exit_in_flight.py"
    script.write_text(EXIT_SCRIPT)
    # Replies land before, during and after finalisation across the runs.
    service.script("list_regions", times=None, delay=0.15)
    url = service.https_url if transport == "h3" else service.http_url

    def one(run: int) -> subprocess.CompletedProcess[str]:
        return run_exit_script(script, url, service.token, calls=3, main_wait=0.02 * (run % 10),
                               teardown=0.05 * (run % 4))

    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(one, range(50)))
    failed = [(i, r.returncode, r.stderr[-400:]) for i, r in enumerate(results) if r.returncode != 0]
    assert failed == []


# --- interrupting a call ----------------------------------------------------------


class Interrupted(Exception):
    pass


@pytest.fixture
def raising_sigint() -> Iterator[list[int]]:
    """SIGINT raises Interrupted in the main thread; yields the signals seen."""
    seen: list[int] = []

    def handler(signum: int, frame: FrameType | None) -> None:
        seen.append(signum)
        raise Interrupted()

    previous = signal.signal(signal.SIGINT, handler)
    try:
        yield seen
    finally:
        signal.signal(signal.SIGINT, previous)


def interrupt_main_after(seconds: float, signum: int = signal.SIGINT) -> threading.Timer:
    timer = threading.Timer(seconds, signal.pthread_kill, (threading.main_thread().ident, signum))
    timer.start()
    return timer


def call_interrupted(call: Callable[[], object]) -> float:
    """Runs `call`, interrupted after 0.3 s; returns how long it took to end."""
    start = time.monotonic()
    timer = interrupt_main_after(0.3)
    try:
        with pytest.raises(Interrupted):
            call()
    finally:
        timer.cancel()
    return time.monotonic() - start


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("stall", [{"delay": 20.0}, {"hang": True}, {"trickle": 5.0}],
                         ids=["slow-head", "no-answer", "slow-body"])
def test_signal_handler_interrupts_a_waiting_call(
        service: LocalService, raising_sigint: list[int], transport: str, stall: dict[str, object]) -> None:
    client = make_client(service, transport)
    client.regions_json()  # connected
    service.script("list_regions", times=1, **stall)  # type: ignore[arg-type]
    # Generous: the stalled reply would take 20 s or more.
    assert call_interrupted(client.regions_json) < 10
    assert raising_sigint == [signal.SIGINT]
    # Cancelled, not retried; and the Client goes on working.
    assert len(service.calls("list_regions")) == 2
    assert client.regions_json()
    assert len(service.calls("list_regions")) == 3


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_signal_handler_interrupts_waiting_for_a_vm(
        service: LocalService, raising_sigint: list[int], transport: str) -> None:
    client = make_client(service, transport)
    service.set_schedule([("creating", None)])  # never runs
    assert call_interrupted(lambda: client.create("ubuntu-24.04", "local-1")) < 10
    polls = len(service.calls("get_vm"))
    time.sleep(1.5)  # longer than the polling interval
    assert len(service.calls("get_vm")) == polls
    assert client.regions_json()


def test_keyboard_interrupt_by_default(service: LocalService) -> None:
    client = make_client(service)
    service.script("list_regions", times=1, delay=20.0)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = interrupt_main_after(0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            client.regions_json()
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)


def test_handler_that_does_not_raise_leaves_the_call_alone(service: LocalService) -> None:
    client = make_client(service)
    seen: list[int] = []
    previous = signal.signal(signal.SIGUSR1, lambda signum, frame: seen.append(signum))
    service.script("list_regions", times=1, delay=0.6)
    timer = interrupt_main_after(0.2, signal.SIGUSR1)
    try:
        assert client.regions_json()
    finally:
        timer.cancel()
        signal.signal(signal.SIGUSR1, previous)
    assert seen == [signal.SIGUSR1]  # ran while the call waited
    assert len(service.calls("list_regions")) == 1


# --- fork -------------------------------------------------------------------------

FORK_TEXT = "this Client was created in another process; create a new Client after fork"


def in_child(body: Callable[[], int]) -> int:
    """Runs `body` in a forked child; returns its exit status (never hangs)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork of a threaded process
        pid = os.fork()
    if pid == 0:
        code = 99
        try:
            code = body()
        finally:
            os._exit(code)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    raise AssertionError("the child hung")


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_objects_from_before_fork_refuse_at_once(service: LocalService, transport: str) -> None:
    client = make_client(service, transport)
    vm_id = service.add_vm(name="box").id
    branch = client.get(str(vm_id))
    branch.get_json()  # the parent's runtime and connection are in use
    spare = [make_client(service, transport), client.get(str(vm_id))]

    def child() -> int:
        uses: list[Callable[[], object]] = [
            client.regions_json, branch.get_json, branch.fs, lambda: client.get(str(vm_id)),
            lambda: branch.secrets().list_json(),
        ]
        for use in uses:
            try:
                use()
                return 1
            except RuntimeError as e:
                if str(e) != FORK_TEXT:
                    return 2
        fresh = Client(token=service.token, base_url=client.base_url())
        if not fresh.regions_json():
            return 3
        # Dropping inherited objects must not wait for the parent's threads.
        spare.clear()
        return 0

    assert in_child(child) == 0
    assert client.regions_json()  # the parent is unaffected
