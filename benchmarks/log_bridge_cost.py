"""Cost of the logging bridge when logging is off: one call to the local
service with the bridge installed and no logger enabled below WARNING (the
default), against the same call with the bridge removed, which is how the SDK
behaved before it logged anywhere. Rounds alternate so that drift on a shared
machine hits both sides alike; the ratio is what matters."""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import time

from vessa_sdk import Client, _log_bridge

ROUNDS = 40
CALLS = 100


def per_call_us(client: Client) -> float:
    started = time.perf_counter()
    for _ in range(CALLS):
        client.regions_json()
    return (time.perf_counter() - started) / CALLS * 1e6


def main() -> int:
    service = subprocess.Popen([sys.executable, "-m", "vessa_sdk.testing"], stdout=subprocess.PIPE, text=True)
    try:
        assert service.stdout is not None
        info = json.loads(service.stdout.readline())
        results: dict[str, tuple[list[float], list[float]]] = {}
        for transport, url in (("http/1.1", info["http_url"]), ("h3", info["https_url"])):
            os.environ["SSL_CERT_FILE"] = info["ca_file"]
            client = Client(token=info["token"], base_url=url)
            per_call_us(client)  # warm up: connection, caches
            on: list[float] = []
            off: list[float] = []
            for i in range(ROUNDS):
                # Each side goes first in every other round: no order effect.
                for enabled in (True, False) if i % 2 == 0 else (False, True):
                    _log_bridge.set_enabled(enabled)
                    (on if enabled else off).append(per_call_us(client))
            _log_bridge.set_enabled(True)
            results[transport] = (on, off)
        for transport, (on, off) in results.items():
            for name, pick in (("median", statistics.median), ("best", min)):
                on_us, off_us = pick(on), pick(off)
                print(f"regions_json over {transport} ({name} of {ROUNDS} rounds): bridge with logging off "
                      f"{on_us:8.1f} us/call; no bridge {off_us:8.1f} us/call; ratio {on_us / off_us:.3f}")
    finally:
        service.terminate()
        service.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
