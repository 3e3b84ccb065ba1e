"""Threads: a waiting call lets other Python threads run, many threads share
one Client, and a Client's runtime threads end with its last object."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import threading
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import vessa_sdk
from support import make_client
from vessa_sdk.testing import LocalService


def test_interpreter_lock_is_released_while_a_call_waits(service: LocalService) -> None:
    client = make_client(service)
    service.script("list_regions", times=1, delay=2.0)
    done = threading.Event()
    outcome: list[object] = []

    def slow() -> None:
        try:
            outcome.append(client.regions_json())
        except BaseException as e:  # reported below
            outcome.append(e)
        finally:
            done.set()

    worker = threading.Thread(target=slow)
    worker.start()
    # The service (a Python thread too) must have received the request, and
    # this thread must keep running, all while the call is still waiting.
    while not service.calls("list_regions"):
        assert not done.wait(0.01), outcome
    spins = sum(1 for _ in range(200_000))
    assert spins == 200_000 and not done.is_set()
    worker.join()
    assert isinstance(outcome[0], str) and outcome[0].startswith('[{"display_name":')


@pytest.mark.parametrize("transport", ["h3", "http/1.1"])
def test_many_threads_share_one_client(service: LocalService, transport: str) -> None:
    client = make_client(service, transport)
    vm = service.add_vm()
    branch = client.get(str(vm.id))
    regions = client.regions_json()
    threads, calls = 32, 100

    def work(t: int) -> list[str]:
        failures = []
        for n in range(calls):
            try:
                if n % 2:
                    got, want = client.regions_json(), regions
                else:
                    got = branch.exec_json(["echo", f"{t}-{n}"])
                    want = f'{{"exit_code":0,"stderr":"","stdout":"{t}-{n}\\n"}}'
                if got != want:
                    failures.append(f"{t}/{n}: {got!r}")
            except Exception as e:
                failures.append(f"{t}/{n}: {type(e).__name__}: {e}")
        return failures

    with ThreadPoolExecutor(threads) as pool:
        failures = [f for result in pool.map(work, range(threads)) for f in result]
    assert failures == []
    received = service.received[1:]  # after the first regions_json
    assert len(received) == threads * calls
    keys = {r.header("idempotency-key") for r in received}
    assert len(keys) == threads * calls and all(uuid.UUID(k).version == 7 for k in keys)


RUNTIME_THREADS = textwrap.dedent(
    """
    import gc, os, sys, time
    from vessa_sdk import Client

    def threads():
        return len(os.listdir("/proc/self/task"))

    def settles_at(expected):
        # A joined thread can stay listed in /proc for a moment after
        # pthread_join returns, so wait (bounded) for the count to settle.
        deadline = time.monotonic() + 10
        while threads() != expected and time.monotonic() < deadline:
            time.sleep(0.01)
        return threads() == expected

    base = threads()
    try:
        Client()
    except ValueError:
        pass
    assert threads() == base, ("no-token construction started threads", base, threads())

    client = Client(token="t", base_url="http://127.0.0.1:9")
    running = threads()
    assert running > base, (base, running)
    other = Client(token="t", base_url="http://127.0.0.1:9")
    assert threads() > running, "each Client has its own runtime"
    del other
    gc.collect()
    assert settles_at(running), ("releasing one Client leaves the other's runtime", running, threads())

    branch = client.get("00000000-0000-0000-0000-000000000001")
    fs = branch.fs()
    del client, branch
    gc.collect()
    assert settles_at(running), ("a handle keeps the runtime alive", running, threads())
    del fs
    gc.collect()
    # The workers are joined before the last release returns.
    assert settles_at(base), ("runtime threads left behind", base, threads())
    print("ok")
    """
)


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
def test_runtime_threads_live_as_long_as_the_last_object(tmp_path: Path) -> None:
    env = {k: v for k, v in os.environ.items() if not k.startswith("VESSA_")}
    package_root = str(Path(vessa_sdk.__file__).parent.parent)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package_root, env.get("PYTHONPATH")]))
    env["HOME"] = str(tmp_path)
    env.pop("XDG_CONFIG_HOME", None)
    run = subprocess.run([sys.executable, "-c", RUNTIME_THREADS], capture_output=True, text=True,
                         env=env, timeout=60)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stdout + run.stderr


def test_calls_on_one_branch_from_several_threads_see_their_own_answers(service: LocalService) -> None:
    # Slow and fast calls interleave; each thread gets the answer to its own request.
    client = make_client(service)
    vm = service.add_vm()
    branch = client.get(str(vm.id))
    service.script("vm_fs_read", times=1, delay=3.0)  # ample for the fast call on a busy machine
    fs = branch.fs()
    fs.write_json("/tmp/slow", "slow")
    fs.write_json("/tmp/fast", "fast")
    results: dict[str, str] = {}

    def read(name: str) -> None:
        results[name] = fs.read_json(f"/tmp/{name}")

    slow = threading.Thread(target=read, args=("slow",))
    slow.start()
    while not service.calls("vm_fs_read"):
        time.sleep(0.01)
    read("fast")
    assert "slow" not in results  # the fast call finished first
    slow.join()
    assert results == {"slow": '{"path":"/tmp/slow","text":"slow"}',
                       "fast": '{"path":"/tmp/fast","text":"fast"}'}
