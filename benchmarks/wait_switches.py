"""Context switches a waiting call and an idle client cost: the voluntary and
nonvoluntary switches of every thread of this process, summed over one call
the local service answers after a delay (from the main thread, which wakes to
run signal handlers, and from another thread), and over the same time with
the client idle. The service runs in a process of its own, so that only the
SDK's threads and this script's count."""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request
from collections.abc import Callable
from pathlib import Path

from vessa_sdk import Client


def switches() -> dict[str, int]:
    """Voluntary plus nonvoluntary context switches of each thread of this process."""
    counts: dict[str, int] = {}
    for status in Path("/proc/self/task").glob("*/status"):
        try:
            text = status.read_text()
        except (FileNotFoundError, ProcessLookupError):  # a thread that ended meanwhile
            continue
        counts[status.parent.name] = sum(
            int(line.split()[1]) for line in text.splitlines()
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
    return counts


def per_second(run: Callable[[], None]) -> float:
    # Summed over the threads alive at the end: one that ended meanwhile (a
    # finished Python thread still being torn down) would count negative.
    before, started = switches(), time.monotonic()
    run()
    after = switches()
    return sum(n - before.get(tid, 0) for tid, n in after.items()) / (time.monotonic() - started)


def script_delay(control_url: str, seconds: float) -> None:
    body = json.dumps({"method": "regions_json", "delay": seconds}).encode()
    request = urllib.request.Request(control_url + "scripts", data=body, method="POST",
                                     headers={"content-type": "application/json"})
    urllib.request.urlopen(request).read()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=3.0, help="length of each wait")
    parser.add_argument("--rounds", type=int, default=3, help="rounds; the median is printed")
    args = parser.parse_args()

    service = subprocess.Popen([sys.executable, "-m", "vessa_sdk.testing"], stdout=subprocess.PIPE, text=True)
    try:
        assert service.stdout is not None
        info = json.loads(service.stdout.readline())
        os.environ["SSL_CERT_FILE"] = info["ca_file"]
        client = Client(token=info["token"], base_url=info["https_url"])
        client.regions_json()  # warm up: the connection is open before anything is counted

        def waiting_call() -> None:
            client.regions_json()

        def from_other_thread() -> float:
            # Counted inside the thread: once it has ended, its switches leave the sum.
            result: list[float] = []
            t = threading.Thread(target=lambda: result.append(per_second(waiting_call)))
            t.start()
            t.join()
            return result[0]

        rows: dict[str, list[float]] = {"call waiting (main thread)": [], "call waiting (other thread)": [],
                                        "client idle": []}
        for _ in range(args.rounds):
            rows["client idle"].append(per_second(lambda: time.sleep(args.seconds)))
            script_delay(info["control_url"], args.seconds)
            rows["call waiting (main thread)"].append(per_second(waiting_call))
            script_delay(info["control_url"], args.seconds)
            rows["call waiting (other thread)"].append(from_other_thread())
        print(f"context switches per second over all threads ({args.seconds:g} s each, median of {args.rounds})")
        for name, values in rows.items():
            print(f"  {name:30} {sorted(values)[len(values) // 2]:8.1f}")
    finally:
        service.terminate()
        service.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
