"""Time to a first answer in a fresh process: `import vessa_sdk`, `Client()`
and one get_json() on a new connection (no ticket to resume), against quic-go's
HTTP/3 client started as a fresh process for one request.

Our parts are timed inside the process; whole processes (spawn to exit) are
timed from outside for both clients, beside an interpreter that does nothing,
so that the interpreter's own start-up is not counted against the SDK. Runs
alternate between the clients; medians are reported."""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

_PROBE = """
import sys, time
t0 = time.perf_counter()
import vessa_sdk
t1 = time.perf_counter()
client = vessa_sdk.Client(token=sys.argv[2], base_url=sys.argv[1])
t2 = time.perf_counter()
client.get(sys.argv[3]).get_json()
t3 = time.perf_counter()
print(t1 - t0, t2 - t1, t3 - t2)
"""

PARTS = ("import vessa_sdk", "Client()", "first call", "import + Client() + first call")


@dataclass
class FirstAnswer:
    parts: dict[str, list[float]] = field(default_factory=lambda: {p: [] for p in PARTS})
    ours_process: list[float] = field(default_factory=list)
    bare_interpreter: list[float] = field(default_factory=list)
    quic_go_process: list[float] = field(default_factory=list)


def _timed(command: list[str], env: dict[str, str]) -> tuple[float, str]:
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=60)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr.strip()[-500:]}")
    return wall, done.stdout


def measure(base_url: str, token: str, vm_id: str, ca_file: Path, quic_go: list[str] | None,
            runs: int) -> FirstAnswer:
    # The CA file alone, as quic-go's client gets it: an SSL_CERT_DIR inherited
    # from the environment would add a whole directory to our trust store.
    env = {k: v for k, v in os.environ.items() if k != "SSL_CERT_DIR"}
    env["SSL_CERT_FILE"] = str(ca_file)
    result = FirstAnswer()
    ours = [sys.executable, "-c", _PROBE, base_url, token, vm_id]
    for i in range(runs):
        steps = ["ours", "bare", "quic-go"]
        for step in steps if i % 2 == 0 else steps[::-1]:
            if step == "ours":
                wall, out = _timed(ours, env)
                imported, constructed, called = (float(x) for x in out.split())
                for part, value in zip(PARTS, (imported, constructed, called,
                                               imported + constructed + called)):
                    result.parts[part].append(value)
                result.ours_process.append(wall)
            elif step == "bare":
                result.bare_interpreter.append(_timed([sys.executable, "-c", "pass"], env)[0])
            elif quic_go is not None:
                result.quic_go_process.append(_timed([*quic_go, "-n", "1", "-c", "1"], env)[0])
    return result


def report(r: FirstAnswer, runs: int) -> None:
    ms = lambda values: statistics.median(values) * 1e3  # noqa: E731
    print(f"\ntime to a first answer in a fresh process (new connection; SSL_CERT_FILE set, SSL_CERT_DIR "
          f"unset); median of {runs} processes")
    for part in PARTS:
        print(f"  ours: {part:40}{ms(r.parts[part]):8.1f} ms")
    print(f"  ours: {'whole process':40}{ms(r.ours_process):8.1f} ms"
          f"  (an interpreter doing nothing: {ms(r.bare_interpreter):.1f} ms)")
    if not r.quic_go_process:
        print("  quic-go: not measured (h3client is not built)")
        return
    go = ms(r.quic_go_process)
    print(f"  quic-go: {'whole process (one request)':37}{go:8.1f} ms")
    total = ms(r.parts[PARTS[-1]])
    beyond = ms(r.ours_process) - ms(r.bare_interpreter)
    print(f"  ratios: import + Client() + first call / quic-go process {total / go:.2f}x; "
          f"our process beyond a bare interpreter / quic-go process {beyond / go:.2f}x")
