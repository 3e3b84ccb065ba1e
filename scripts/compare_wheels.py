"""Compares two release wheels for the same machine on sequential calls over
HTTP/3: client CPU and wall time per call, in one run against one local
service, the rounds alternating which wheel goes first so that drift on a
shared machine hits both alike. Prints the medians and their ratios.

Usage: compare_wheels.py BASELINE CANDIDATE [--calls N] [--rounds R]
(for example today's manylinux_2_34 wheel against the manylinux_2_28 one)
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

WORKER = r'''
import json, sys, time
sys.path.insert(0, sys.argv[1])
import vessa_sdk
assert vessa_sdk.__file__.startswith(sys.argv[1]), vessa_sdk.__file__
url, token, calls = sys.argv[2], sys.argv[3], int(sys.argv[4])
client = vessa_sdk.Client(token=token, base_url=url)
for _ in range(20):
    client.regions_json()
w0, c0 = time.perf_counter(), time.process_time()
for _ in range(calls):
    client.regions_json()
w1, c1 = time.perf_counter(), time.process_time()
print(json.dumps({"wall_us": (w1 - w0) / calls * 1e6, "cpu_us": (c1 - c0) / calls * 1e6}))
'''


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("baseline", type=Path)
    parser.add_argument("candidate", type=Path)
    parser.add_argument("--calls", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=8)
    args = parser.parse_args()
    wheels = {"baseline": args.baseline, "candidate": args.candidate}
    samples: dict[str, list[dict[str, float]]] = {name: [] for name in wheels}
    with tempfile.TemporaryDirectory() as tmp:
        dirs = {}
        for name, wheel in wheels.items():
            dirs[name] = Path(tmp) / name
            with zipfile.ZipFile(wheel) as zf:
                zf.extractall(dirs[name])
        service = subprocess.Popen([sys.executable, "-m", "vessa_sdk.testing", "--ready-after", "0"],
                                   stdout=subprocess.PIPE, text=True, cwd=tmp)
        try:
            assert service.stdout is not None
            info = json.loads(service.stdout.readline())
            env = dict(os.environ, SSL_CERT_FILE=info["ca_file"])
            for r in range(args.rounds):
                order = list(wheels) if r % 2 == 0 else list(reversed(wheels))
                for name in order:
                    out = subprocess.run([sys.executable, "-I", "-c", WORKER, str(dirs[name]), info["https_url"],
                                          info["token"], str(args.calls)], capture_output=True, text=True,
                                         env=env, cwd=tmp, check=True).stdout
                    samples[name].append(json.loads(out))
        finally:
            service.terminate()
            service.wait(timeout=10)
    for name, wheel in wheels.items():
        print(f"{name}: {wheel.name}")
    for figure in ("cpu_us", "wall_us"):
        med = {name: statistics.median(s[figure] for s in samples[name]) for name in wheels}
        print(f"{figure:8} per call: baseline {med['baseline']:.1f}, candidate {med['candidate']:.1f}, "
              f"candidate/baseline {med['candidate'] / med['baseline']:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
