"""Our client's calls against peers, all against one HTTP/3 server of our own on
quic-go (benchmarks/h3server) that answers every call with the same bytes:
client CPU per call and calls per second, sequential and 16-way, for our
client, quic-go's HTTP/3 client and an aioquic client; system calls per
sequential call; the 10,000-VM list against cbor2 + json, and as objects
(`branches()`) against `json.loads(branches_json())`, with their memory; when
vessa_sdk.aio is there, asyncio at 16, 256 and 1,024 concurrent calls; and the
time to a first answer in a fresh process beside quic-go's client's.

Rounds alternate the order of the rows, so that drift on a shared machine hits
every row alike; medians are reported, and the ratios are what matters.
`./dev bench` builds the Go peers into build/bench-peers first."""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import shutil
import statistics
import sys
import tempfile
import tracemalloc
from collections.abc import Callable
from dataclasses import dataclass, field
from functools import partial
from pathlib import Path
from typing import Any

from h3bench import drivers, first_answer, pipeline, syscalls
from h3bench.drivers import Sample
from h3bench.server import TOKEN, VM_ID, GoServer, write_answers, write_certificates

from vessa_sdk import Client

ROOT = Path(__file__).resolve().parent.parent
ASYNC_CONCURRENCY = (16, 256, 1024)


@dataclass
class Row:
    group: str
    client: str
    run: Callable[[], Sample]
    unit: str = "us"  # "ms" for whole lists
    samples: list[Sample] = field(default_factory=list)
    error: str | None = None  # a run that failed ends the row, not the benchmark

    def median(self) -> Sample:
        return Sample(statistics.median(s.cpu_us for s in self.samples),
                      statistics.median(s.per_s for s in self.samples))

    def best_cpu(self) -> float:
        return min(s.cpu_us for s in self.samples)


class Rows:
    def __init__(self) -> None:
        self.rows: list[Row] = []

    def add(self, group: str, client: str, run: Callable[[], Sample], unit: str = "us") -> None:
        self.rows.append(Row(group, client, run, unit))

    def get(self, group: str, client: str) -> Sample | None:
        for row in self.rows:
            if row.group == group and row.client == client and row.samples:
                return row.median()
        return None

    def measure(self, rounds: int) -> None:
        for i in range(rounds):
            order = self.rows if i % 2 == 0 else self.rows[::-1]
            for row in order:
                if row.error is not None:
                    continue
                try:
                    row.samples.append(row.run())
                except Exception as e:
                    row.error = f"{type(e).__name__}: {e}"
                    print(f"  {row.group}, {row.client} failed: {row.error}", file=sys.stderr)
            print(f"  round {i + 1} of {rounds} done", file=sys.stderr, flush=True)


def print_table(rows: Rows, rounds: int) -> None:
    print(f"\nHTTP/3 calls (get_json) to one quic-go server on loopback; client process CPU; "
          f"median of {rounds} round(s), best CPU in brackets.\nours 16-way: 16 threads on one "
          f"Client; peers 16-way and asyncio N: N concurrent requests on one connection")
    print(f"{'':26}{'client':28}{'CPU per call':>22}{'calls/s':>12}")
    group = None
    for row in rows.rows:
        label = f"{row.group if row.group != group else '':26}{row.client:28}"
        group = row.group
        if not row.samples:
            print(f"{label}failed: {row.error}")
            continue
        m = row.median()
        scale = 1e-3 if row.unit == "ms" else 1.0
        cpu = f"{m.cpu_us * scale:9.1f} ({row.best_cpu() * scale:.1f}) {row.unit}"
        print(f"{label}{cpu:>22}{m.per_s:12,.0f}")


def ratio(a: Sample | None, b: Sample | None, pick: Callable[[Sample], float]) -> float | None:
    return None if a is None or b is None else pick(a) / pick(b)


def print_aims(rows: Rows, syscalls_per_call: float | None, memory_ratio: float | None) -> None:
    cpu: Callable[[Sample], float] = lambda s: s.cpu_us
    rate: Callable[[Sample], float] = lambda s: s.per_s
    g = rows.get
    # (what, measured, aim as text, whether it holds)
    aims: list[tuple[str, float | None, str, Callable[[float], bool]]] = [
        ("sequential CPU/call, ours / quic-go", ratio(g("sequential", "ours"), g("sequential", "quic-go"), cpu),
         "<= 0.5x", lambda r: r <= 0.5),
        ("16-way CPU/call, ours / quic-go", ratio(g("16-way", "ours"), g("16-way", "quic-go"), cpu),
         "<= 0.6x", lambda r: r <= 0.6),
        ("16-way calls/s, ours / quic-go", ratio(g("16-way", "ours"), g("16-way", "quic-go"), rate),
         ">= 1x", lambda r: r >= 1.0),
        ("system calls per sequential call", syscalls_per_call, "<= 10", lambda r: r <= 10),
        ("10,000-VM list CPU, cbor2+json / ours",
         ratio(g("10,000-VM list", "cbor2 + dicts + json.dumps"), g("10,000-VM list", "ours"), cpu),
         ">= 5x", lambda r: r >= 5.0),
        ("10,000-VM list CPU, json.loads(_json) / objects",
         ratio(g("10,000-VM list", "json.loads(branches_json())"), g("10,000-VM list", "branches() (objects)"), cpu),
         ">= 3x", lambda r: r >= 3.0),
        ("10,000-VM list CPU, objects / branches_json()",
         ratio(g("10,000-VM list", "branches() (objects)"), g("10,000-VM list", "ours"), cpu),
         "<= 1x", lambda r: r <= 1.0),
        ("10,000-VM list memory, objects / json.loads", memory_ratio, "<= 1x", lambda r: r <= 1.0),
        ("sequential CPU/call, info() / get_json()",
         ratio(g("sequential", "ours, info() (object)"), g("sequential", "ours"), cpu),
         "<= 1x", lambda r: r <= 1.0),
        ("asyncio 256: CPU/call, aio / sync 16 threads",
         ratio(g("asyncio 256", "ours (vessa_sdk.aio)"), g("16-way", "ours"), cpu),
         "<= 1x", lambda r: r <= 1.0),
        ("asyncio 256: CPU/call, aioquic / aio",
         ratio(g("asyncio 256", "aioquic"), g("asyncio 256", "ours (vessa_sdk.aio)"), cpu),
         ">= 5x", lambda r: r >= 5.0),
    ]
    print(f"\n{'aim':52}{'measured':>10}{'aim':>10}")
    for what, value, target, holds in aims:
        if value is None:
            print(f"{what:52}{'-':>10}{target:>10}  (not measured)")
        else:
            print(f"{what:52}{value:10.2f}{target:>10}  {'met' if holds(value) else 'NOT met'}")
    print("\nother ratios (no aim):")
    for group in ("sequential", "16-way"):
        for other in ("quic-go", "aioquic"):
            c = ratio(g(group, "ours"), g(group, other), cpu)
            r = ratio(g(group, "ours"), g(group, other), rate)
            if c is not None and r is not None:
                print(f"  {group}, ours / {other}: CPU/call {c:.2f}x, calls/s {r:.2f}x")
    sync16 = g("16-way", "ours")
    for concurrency in ASYNC_CONCURRENCY:
        group = f"asyncio {concurrency}"
        aio = g(group, "ours (vessa_sdk.aio)")
        peer = g("16-way" if concurrency == 16 else group, "aioquic")
        c, r = ratio(aio, sync16, cpu), ratio(aio, sync16, rate)
        p = ratio(peer, aio, cpu)
        if c is not None and r is not None and p is not None:
            print(f"  {group}, aio / sync 16 threads: CPU/call {c:.2f}x, calls/s {r:.2f}x; "
                  f"aioquic / aio CPU/call {p:.2f}x")


def print_syscalls(per_call: dict[str, float]) -> float:
    total = sum(per_call.values())
    top = ", ".join(f"{n:.1f} {name}" for name, n in list(per_call.items())[:8] if n >= 0.05)
    print(f"\nsystem calls per sequential get_json() (strace -f -c, start-up subtracted): "
          f"{total:.1f}: {top}")
    return total


Count = Callable[..., int]  # a run's call count, scaled: n(count, floor=16)


def call_rows(rows: Rows, branch: Any, quic_go: list[str] | None, aioquic: list[str], n: Count) -> None:
    rows.add("sequential", "ours", lambda: drivers.sequential(branch.get_json, n(1500)))
    rows.add("sequential", "ours, info() (object)", lambda: drivers.sequential(branch.info, n(1500)))
    if quic_go:
        rows.add("sequential", "quic-go", lambda: drivers.peer(quic_go, n(2000), 1))
    rows.add("sequential", "aioquic", lambda: drivers.peer(aioquic, n(600), 1))
    rows.add("16-way", "ours", lambda: drivers.threads(branch.get_json, n(3200), 16))
    if quic_go:
        rows.add("16-way", "quic-go", lambda: drivers.peer(quic_go, n(4800), 16))
    rows.add("16-way", "aioquic", lambda: drivers.peer(aioquic, n(1600), 16))


def async_rows(rows: Rows, loop: asyncio.AbstractEventLoop, base_url: str, aioquic: list[str],
               n: Count) -> None:
    """Every call of ours on one event loop, kept for the whole run."""
    try:
        from vessa_sdk.aio import AsyncClient
    except ImportError as e:
        print(f"asyncio rows skipped: vessa_sdk.aio is not there ({e})")
        return

    async def make() -> Any:
        return AsyncClient(token=TOKEN, base_url=base_url)

    try:
        branch = loop.run_until_complete(make()).get(str(VM_ID))
        loop.run_until_complete(drivers.tasks(branch.get_json, 1024, 1024))  # warm up
    except Exception as e:
        print(f"asyncio rows skipped: the warm-up failed ({type(e).__name__}: {e})")
        return

    def ours(calls: int, concurrency: int) -> Sample:
        return loop.run_until_complete(drivers.tasks(branch.get_json, calls, concurrency))

    for c, calls in zip(ASYNC_CONCURRENCY, (3200, 5120, 8192)):
        group = f"asyncio {c}"
        rows.add(group, "ours (vessa_sdk.aio)", partial(ours, n(calls), c))
        if c != 16:  # at 16 the 16-way rows are the comparison
            # aioquic is slow: fewer calls keep its runs about as long as the others'.
            rows.add(group, "aioquic", partial(drivers.peer, aioquic, n(calls // 4), c))


def list_rows(rows: Rows, client: Client, body: bytes, n: Count) -> None:
    if client.branches_json() != pipeline.branches_json(body):
        print("note: the cbor2 + json pipeline's text differs from branches_json()'s")
    rows.add("10,000-VM list", "ours", lambda: drivers.sequential(client.branches_json, n(10, 2)),
             unit="ms")
    rows.add("10,000-VM list", "cbor2 + dicts + json.dumps",
             lambda: drivers.sequential(lambda: pipeline.branches_json(body), n(4, 1)), unit="ms")
    if [vm.to_dict() for vm in client.branches()] != json.loads(client.branches_json()):
        print("note: branches()' to_dict() differs from branches_json()'s documents")
    rows.add("10,000-VM list", "branches() (objects)", lambda: drivers.sequential(client.branches, n(10, 2)),
             unit="ms")
    rows.add("10,000-VM list", "json.loads(branches_json())",
             lambda: drivers.sequential(lambda: json.loads(client.branches_json()), n(10, 2)), unit="ms")


def list_memory(client: Client) -> tuple[int, int]:
    """Bytes held by the 10,000 VmInfo objects and by the dicts of json.loads
    of the same list (what stays alive, as traced by tracemalloc)."""
    held = []
    for make in (client.branches, lambda: json.loads(client.branches_json())):
        tracemalloc.start()
        result = make()
        held.append(tracemalloc.get_traced_memory()[0])
        tracemalloc.stop()
        del result
    return held[0], held[1]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--peers", type=Path, default=ROOT / "build" / "bench-peers",
                        help="directory holding the h3server and h3client binaries")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every call count")
    parser.add_argument("--quick", action="store_true", help="one short round: a smoke run")
    parser.add_argument("--fresh-runs", type=int, default=15,
                        help="fresh processes timed for the time to a first answer")
    parser.add_argument("--first-answer-only", action="store_true",
                        help="only the time to a first answer in a fresh process")
    args = parser.parse_args()
    rounds, scale = (1, 0.05) if args.quick else (args.rounds, args.scale)
    fresh_runs = 3 if args.quick else args.fresh_runs

    def n(count: int, floor: int = 16) -> int:
        return max(int(count * scale), floor)

    h3server, h3client = args.peers / "h3server", args.peers / "h3client"
    if not h3server.exists():
        why = "no Go toolchain" if shutil.which("go") is None else f"{h3server} is not built"
        print(f"HTTP/3 call benchmark skipped: {why} (./dev bench installs golang-go and "
              "builds the peers)")
        return 0

    with tempfile.TemporaryDirectory(prefix="vessa-h3-bench-") as tmp:
        work = Path(tmp)
        tls = write_certificates(work)
        answers = write_answers(work)
        with GoServer(h3server, work, tls) as server:
            os.environ["SSL_CERT_FILE"] = str(tls.ca_file)
            client = Client(token=TOKEN, base_url=server.base_url)
            branch = client.get(str(VM_ID))
            if json.loads(branch.get_json())["id"] != str(VM_ID):
                raise SystemExit("the server's get_vm answer is not the bench VM")
            quic_go = None
            if h3client.exists():
                quic_go = drivers.h3client_command(h3client, server.url, tls.ca_file, TOKEN)
            else:
                print(f"quic-go client rows skipped: {h3client} is not built")
            aioquic = drivers.aioquic_command(server.url, tls.ca_file, TOKEN)
            fresh = first_answer.measure(server.base_url, TOKEN, str(VM_ID), tls.ca_file, quic_go, fresh_runs)
            if args.first_answer_only:
                first_answer.report(fresh, fresh_runs)
                return 0

            rows = Rows()
            call_rows(rows, branch, quic_go, aioquic, n)
            loop = asyncio.new_event_loop()
            async_rows(rows, loop, server.base_url, aioquic, n)
            list_rows(rows, client, answers["list_vms"], n)
            rows.measure(rounds)
            objects_bytes, dicts_bytes = list_memory(client)
            loop.close()
            per_call = None
            if shutil.which("strace") is not None:
                per_call = syscalls.per_call(server.base_url, TOKEN, str(VM_ID), tls.ca_file, n(1000))
        print_table(rows, rounds)
        print(f"10,000-VM list, memory held: objects {objects_bytes / 1e6:.1f} MB, "
              f"json.loads dicts {dicts_bytes / 1e6:.1f} MB")
        first_answer.report(fresh, fresh_runs)
        if per_call is None:
            print("\nsystem call count skipped: strace is not installed")
        print_aims(rows, None if per_call is None else print_syscalls(per_call), objects_bytes / dicts_bytes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
