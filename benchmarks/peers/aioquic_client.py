"""An HTTP/3 client of the RPC on aioquic, as a benchmark peer: N POSTs of one
request body over one QUIC connection, from C concurrent tasks on one event
loop, after one warm-up request. Prints one JSON line like quic-go's h3client:
requests, errors (transport failures and non-200 answers), wall time, this
process's CPU time per request, requests per second."""

from __future__ import annotations

import argparse
import asyncio
import json
import ssl
import sys
import time
import urllib.parse
from typing import cast

from aioquic.asyncio.client import connect
from aioquic.h3.connection import H3_ALPN
from aioquic.quic.configuration import QuicConfiguration

from vessa_sdk.testing.client import _H3ClientProtocol

# A get_vm request frame for 00112233-4455-6677-8899-aabbccddeeff, as h3client sends by default.
DEFAULT_BODY = "0601120000006765745f766d815000112233445566778899aabbccddeeff"


async def run(url: str, ca_file: str, token: str, body: bytes, n: int, c: int) -> dict[str, object]:
    parts = urllib.parse.urlsplit(url)
    assert parts.hostname is not None
    configuration = QuicConfiguration(is_client=True, alpn_protocols=H3_ALPN,
                                      server_name=parts.hostname)
    configuration.verify_mode = ssl.CERT_REQUIRED
    configuration.load_verify_locations(ca_file)
    headers = [("content-type", "application/x-vessa-rpc")]
    if token:
        headers.insert(0, ("authorization", f"Bearer {token}"))
    errors = 0

    async with connect(parts.hostname, parts.port or 443, configuration=configuration,
                       create_protocol=_H3ClientProtocol) as protocol:
        client = cast(_H3ClientProtocol, protocol)

        async def post() -> bool:
            try:
                status, _, _ = await client.post(parts.netloc, parts.path, headers, body)
            except ConnectionError:
                return False
            return status == 200

        if not await post():  # warm the connection
            raise SystemExit("the warm-up request failed")

        async def worker(count: int) -> None:
            nonlocal errors
            for _ in range(count):
                if not await post():
                    errors += 1

        per = max(n // c, 1)
        cpu0, wall0 = time.process_time(), time.perf_counter()
        await asyncio.gather(*(worker(per) for _ in range(c)))
        wall, cpu = time.perf_counter() - wall0, time.process_time() - cpu0
    total = per * c
    return {"client": "aioquic", "n": total, "c": c, "errors": errors, "wall_s": wall, "cpu_s": cpu,
            "cpu_us_per_req": cpu / total * 1e6, "req_per_s": total / wall}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("-url", required=True, help="https URL of the RPC endpoint")
    parser.add_argument("-ca", required=True, help="CA certificate (PEM)")
    parser.add_argument("-token", default="", help="bearer token")
    parser.add_argument("-body", default=DEFAULT_BODY, help="request body, hex")
    parser.add_argument("-n", type=int, default=2000, help="requests")
    parser.add_argument("-c", type=int, default=1, help="concurrent tasks")
    args = parser.parse_args()
    result = asyncio.run(run(args.url, args.ca, args.token, bytes.fromhex(args.body), args.n, args.c))
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
