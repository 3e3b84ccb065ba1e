"""The HTTP/3 transport against our quic-go server (benchmarks/h3server) under
the faults that used to cost a caller 30 s, with figures:

- sweep: a new process per call, each opening a new connection through a
  relay that drops a share of datagrams both ways (30%, 15 ms each way), one
  seed per call;
- half-open: the client's handshake Finished is dropped for 12 s while the
  server gives the handshake up after its own 5 s; the first call's time;
- restart: the server killed and started again on its port (no stateless
  reset), then a call at once, and one after a 20-s quiet spell.

Too slow for `./dev test`; `./dev faults` builds the peers and runs it. Skips
(status 0) when the Go server cannot be built. Exits 1 when an aim is missed.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "benchmarks"))

from h3bench.server import TOKEN, VM_ID, GoServer, Tls, write_answers, write_certificates  # noqa: E402

RELAY = ROOT / "http" / "tests" / "peers" / "udp_proxy.py"

# One call in a fresh process: no session ticket, a new connection.
ONE_CALL = """
import sys, time
from vessa_sdk import Client
start = time.monotonic()
try:
    Client(token=sys.argv[1], base_url=sys.argv[2]).get(sys.argv[3]).get_json()
    print("ok", time.monotonic() - start)
except Exception as e:
    print("failed", time.monotonic() - start, repr(e).replace(chr(10), " "))
"""


class Relay:
    def __init__(self, target: int, *args: str) -> None:
        self._process = subprocess.Popen(
            [sys.executable, str(RELAY), "--target", str(target), *args],
            stdout=subprocess.PIPE, text=True)
        assert self._process.stdout is not None
        line = self._process.stdout.readline()
        if not line.startswith("PORT "):
            raise RuntimeError("the relay did not start")
        self.url = f"https://127.0.0.1:{int(line.split()[1])}"

    def __enter__(self) -> Relay:
        return self

    def __exit__(self, *exc: object) -> None:
        self._process.terminate()
        self._process.wait()


def one_call(url: str) -> tuple[bool, float, str]:
    out = subprocess.run([sys.executable, "-c", ONE_CALL, TOKEN, url, str(VM_ID)],
                         capture_output=True, text=True, timeout=120).stdout.split(maxsplit=2)
    if not out:
        return False, 0.0, "no output"
    return out[0] == "ok", float(out[1]), out[2] if len(out) > 2 else ""


def sweep(server: GoServer, seeds: int, loss: float) -> bool:
    times, failures = [], []
    for seed in range(seeds):
        with Relay(server.port, "--loss", str(loss), "--delay", "0.015", "--seed", str(seed)) as relay:
            ok, took, why = one_call(relay.url)
        times.append(took)
        if not ok:
            failures.append(f"seed {seed}: {took:.1f} s {why}")
    print(f"sweep, {loss:.0%} loss both ways, 15 ms each way: {seeds - len(failures)} of {seeds} calls "
          f"answered; median {statistics.median(times):.2f} s, slowest {max(times):.2f} s")
    for f in failures:
        print("  " + f)
    return not failures


def half_open(server: GoServer) -> bool:
    with Relay(server.port, "--loss", "0", "--drop-handshake", "12") as relay:
        ok, took, why = one_call(relay.url)
    print(f"half-open handshake (Finished lost for 12 s): {'answered' if ok else 'failed'} after "
          f"{took:.1f} s {why}")
    return ok and took < 12 + 5


def restart(binary: Path, work: Path, tls: Tls, quiet: float) -> bool:
    from vessa_sdk import Client

    with GoServer(binary, work, tls) as first:
        port = first.port
        with Relay(port, "--loss", "0") as relay:
            branch = Client(token=TOKEN, base_url=relay.url).get(str(VM_ID))
            branch.get_json()
            first.kill()
            with GoServer(binary, work, tls, addr=f"127.0.0.1:{port}"):
                time.sleep(quiet)
                start = time.monotonic()
                try:
                    branch.get_json()
                    ok, why = True, ""
                except Exception as e:  # noqa: BLE001 - reported
                    ok, why = False, repr(e)
                took = time.monotonic() - start
    label = "at once" if quiet == 0 else f"after {quiet:.0f} s of quiet"
    print(f"restart without a stateless reset, call {label}: {'answered' if ok else 'failed'} after "
          f"{took:.2f} s {why}")
    return ok and took < 3


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--peers", type=Path, default=ROOT / "build" / "bench-peers")
    parser.add_argument("--seeds", type=int, default=50)
    parser.add_argument("--loss", type=float, default=0.3)
    args = parser.parse_args()
    binary = args.peers / "h3server"
    if not binary.exists():
        why = "no Go toolchain" if shutil.which("go") is None else f"{binary} is not built"
        print(f"transport fault checks skipped: {why} (./dev faults builds it)")
        return 0
    with tempfile.TemporaryDirectory(prefix="vessa-faults-") as tmp:
        work = Path(tmp)
        tls = write_certificates(work)
        write_answers(work)
        os.environ["SSL_CERT_FILE"] = str(tls.ca_file)
        results = [restart(binary, work, tls, 0), restart(binary, work, tls, 20)]
        with GoServer(binary, work, tls) as server:
            results.append(half_open(server))
            results.append(sweep(server, args.seeds, args.loss))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
