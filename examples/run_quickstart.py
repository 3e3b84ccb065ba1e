"""Starts the local service, runs quickstart.py (or the example named as the
argument, e.g. quickstart_async.py) against it over HTTP/3, stops the service.
This is what `./dev demo` runs.

The quickstart sees only what a user's program would: VESSA_TOKEN,
VESSA_SERVER (the service's https URL) and SSL_CERT_FILE (its CA).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def main(example: str = "quickstart.py") -> int:
    service = subprocess.Popen(
        [sys.executable, "-m", "vessa_sdk.testing", "--ready-after", "0.5"],
        stdout=subprocess.PIPE, text=True,
    )
    try:
        assert service.stdout is not None
        line = service.stdout.readline()
        if not line:
            print("the local service did not start", file=sys.stderr)
            return 1
        info = json.loads(line)
        print(f"local service: {info['https_url']} (HTTP/3), CA {info['ca_file']}")
        env = dict(os.environ, VESSA_TOKEN=info["token"], VESSA_SERVER=info["https_url"],
                   SSL_CERT_FILE=info["ca_file"])
        return subprocess.run([sys.executable, str(HERE / example)], env=env).returncode
    finally:
        service.terminate()
        service.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:2]))
