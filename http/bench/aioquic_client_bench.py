"""aioquic's own HTTP/3 client against the benchmark's echo server.

Usage: aioquic_client_bench.py --port N --cafile PATH [--requests N]
Prints one line: seq_cpu_us=.. seq_rps=.. conc_cpu_us=.. conc_rps=..
(CPU microseconds per request of this process, requests per second.)
"""
import argparse
import asyncio
import time

from aioquic.asyncio import QuicConnectionProtocol, connect
from aioquic.h3.connection import H3_ALPN, H3Connection
from aioquic.h3.events import DataReceived, HeadersReceived
from aioquic.quic.configuration import QuicConfiguration

BODY = b"x" * 64


class Client(QuicConnectionProtocol):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._http = H3Connection(self._quic)
        self._waiting: dict[int, tuple[asyncio.Future, bytearray]] = {}

    def quic_event_received(self, event):
        for ev in self._http.handle_event(event):
            if isinstance(ev, (HeadersReceived, DataReceived)):
                fut, buf = self._waiting[ev.stream_id]
                if isinstance(ev, DataReceived):
                    buf += ev.data
                if ev.stream_ended:
                    del self._waiting[ev.stream_id]
                    fut.set_result(bytes(buf))

    async def post(self, authority: bytes, path: bytes, body: bytes) -> bytes:
        sid = self._quic.get_next_available_stream_id()
        self._http.send_headers(
            sid,
            [
                (b":method", b"POST"),
                (b":scheme", b"https"),
                (b":authority", authority),
                (b":path", path),
                (b"content-length", str(len(body)).encode()),
            ],
        )
        self._http.send_data(sid, body, end_stream=True)
        fut = asyncio.get_running_loop().create_future()
        self._waiting[sid] = (fut, bytearray())
        self.transmit()
        return await fut


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cafile", required=True)
    ap.add_argument("--requests", type=int, default=2000)
    args = ap.parse_args()
    config = QuicConfiguration(is_client=True, alpn_protocols=H3_ALPN)
    config.load_verify_locations(args.cafile)
    authority = f"localhost:{args.port}".encode()
    async with connect("localhost", args.port, configuration=config, create_protocol=Client) as client:
        for _ in range(50):
            assert await client.post(authority, b"/echo", BODY) == BODY
        n = args.requests
        c0, t0 = time.process_time(), time.perf_counter()
        for _ in range(n):
            await client.post(authority, b"/echo", BODY)
        c1, t1 = time.process_time(), time.perf_counter()
        seq_cpu, seq_rps = (c1 - c0) / n * 1e6, n / (t1 - t0)
        rounds = n // 16
        c0, t0 = time.process_time(), time.perf_counter()
        for _ in range(rounds):
            await asyncio.gather(*(client.post(authority, b"/echo", BODY) for _ in range(16)))
        c1, t1 = time.process_time(), time.perf_counter()
        conc_cpu, conc_rps = (c1 - c0) / (rounds * 16) * 1e6, rounds * 16 / (t1 - t0)
    print(f"seq_cpu_us={seq_cpu:.1f} seq_rps={seq_rps:.1f} conc_cpu_us={conc_cpu:.1f} conc_rps={conc_rps:.1f}",
          flush=True)


if __name__ == "__main__":
    asyncio.run(main())
