"""System calls per sequential call: `strace -f -c` of a process that makes
1 + N calls minus one that makes 1, so start-up, the first connection and
shut-down cancel out."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile
from collections import Counter
from pathlib import Path

_CALLER = """
import sys
from vessa_sdk import Client
base_url, token, vm_id, calls = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
branch = Client(token=token, base_url=base_url).get(vm_id)
for _ in range(calls):
    branch.get_json()
"""


def parse_summary(text: str) -> Counter[str]:
    """Calls per system call from strace's -c table (the `total` row left out)."""
    counts: Counter[str] = Counter()
    rules = 0
    for line in text.splitlines():
        if line.startswith("------"):
            rules += 1
            continue
        fields = line.split()
        # % time, seconds, usecs/call, calls, [errors], name
        if rules == 1 and len(fields) >= 5:
            counts[fields[-1]] += int(fields[3])
    return counts


def _count(base_url: str, token: str, vm_id: str, ca_file: Path, calls: int) -> Counter[str]:
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        subprocess.run(["strace", "-f", "-c", "-o", out.name, sys.executable, "-c", _CALLER,
                        base_url, token, vm_id, str(calls)],
                       check=True, timeout=300, stdout=subprocess.DEVNULL,
                       env={**os.environ, "SSL_CERT_FILE": str(ca_file)})
        return parse_summary(out.read())


def per_call(base_url: str, token: str, vm_id: str, ca_file: Path, calls: int, runs: int = 3
             ) -> dict[str, float]:
    """System call name -> calls per sequential call, largest first: of `runs`
    counts, the one with the median total (wake-ups vary with the load)."""
    one = _count(base_url, token, vm_id, ca_file, 1)
    counts = []
    for _ in range(runs):
        many = _count(base_url, token, vm_id, ca_file, 1 + calls)
        many.subtract(one)
        counts.append(many)
    many = sorted(counts, key=lambda c: sum(c.values()))[runs // 2]
    return {name: n / calls for name, n in many.most_common() if n > 0}
