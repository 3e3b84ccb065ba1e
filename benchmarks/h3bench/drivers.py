"""One run of each client: N calls at a given concurrency, measured as the
CPU time of the client's own process per call and as calls per second.

Our client runs in this process (the server is elsewhere), so its process CPU
is what `time.process_time()` gives here, worker threads included. The peers
run as subprocesses that measure themselves after one warm-up request."""

from __future__ import annotations

import asyncio
import json
import subprocess
import sys
import threading
import time
from collections.abc import Awaitable, Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

PEER_DIR = Path(__file__).resolve().parent.parent / "peers"


@dataclass(frozen=True)
class Sample:
    cpu_us: float  # per call
    per_s: float  # calls per second


class _Clock:
    def __init__(self) -> None:
        self.cpu, self.wall = time.process_time(), time.perf_counter()

    def sample(self, calls: int) -> Sample:
        cpu, wall = time.process_time() - self.cpu, time.perf_counter() - self.wall
        return Sample(cpu / calls * 1e6, calls / wall)


def sequential(call: Callable[[], object], n: int) -> Sample:
    clock = _Clock()
    for _ in range(n):
        call()
    return clock.sample(n)


def threads(call: Callable[[], object], n: int, count: int) -> Sample:
    """`count` Python threads sharing `call`, started together."""
    per = max(n // count, 1)
    start = threading.Barrier(count + 1)
    failures: list[BaseException] = []

    def work() -> None:
        start.wait()
        try:
            for _ in range(per):
                call()
        except BaseException as e:  # re-raised below: a failed call spoils the figure
            failures.append(e)

    workers = [threading.Thread(target=work) for _ in range(count)]
    for w in workers:
        w.start()
    start.wait()
    clock = _Clock()
    for w in workers:
        w.join()
    sample = clock.sample(per * count)
    if failures:
        raise failures[0]
    return sample


async def tasks(call: Callable[[], Awaitable[object]], n: int, count: int) -> Sample:
    """`count` tasks on the running loop, each awaiting its share in turn."""
    per = max(n // count, 1)

    async def work() -> None:
        for _ in range(per):
            await call()

    clock = _Clock()
    workers = [asyncio.ensure_future(work()) for _ in range(count)]
    try:
        await asyncio.gather(*workers)
    except BaseException:
        # None may linger on the loop into the next row's run.
        for w in workers:
            w.cancel()
        await asyncio.gather(*workers, return_exceptions=True)
        raise
    return clock.sample(per * count)


def peer(command: list[str], n: int, count: int) -> Sample:
    """A peer client in its own process; it prints one JSON line of figures."""
    done = subprocess.run([*command, "-n", str(max(n, count)), "-c", str(count)], capture_output=True,
                          text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr.strip()[-500:]}")
    result: dict[str, Any] = json.loads(done.stdout.strip().splitlines()[-1])
    if result["errors"]:
        raise RuntimeError(f"{command[0]}: {result['errors']} of {result['n']} requests failed")
    return Sample(result["cpu_us_per_req"], result["req_per_s"])


def h3client_command(binary: Path, url: str, ca_file: Path, token: str) -> list[str]:
    return [str(binary), "-url", url, "-ca", str(ca_file), "-token", token]


def aioquic_command(url: str, ca_file: Path, token: str) -> list[str]:
    return [sys.executable, str(PEER_DIR / "aioquic_client.py"), "-url", url, "-ca", str(ca_file),
            "-token", token]
