"""HTTP/3 test server (aioquic) with knobs for the client tests.

Routes (POST):
  /echo            the request body back
  /sha256          hex SHA-256 of the request body
  /size/N          N bytes of the pattern bytes(i % 251)
  /reset           RESET_STREAM with H3_REQUEST_REJECTED
  /hang            never answers
  /close           answers, then closes the connection (CONNECTION_CLOSE)
  anything else    like /echo
Every response carries x-early-data (1 when the request came in 0-RTT),
x-resumed and x-connection (a per-connection number).
Prints "PORT <n>" once listening. SIGTERM closes every connection with
CONNECTION_CLOSE before exiting.
"""
import argparse
import asyncio
import hashlib
import itertools
import signal
import sys

from aioquic.asyncio import QuicConnectionProtocol, serve
from aioquic.h3.connection import H3_ALPN, H3Connection
from aioquic.h3.events import DataReceived, HeadersReceived
from aioquic.quic.configuration import QuicConfiguration
from aioquic.quic.events import HandshakeCompleted, ProtocolNegotiated, QuicEvent

import certs

H3_REQUEST_REJECTED = 0x10B
_conn_ids = itertools.count(1)
_protocols: set = set()


def pattern(n: int) -> bytes:
    block = bytes(i % 251 for i in range(251 * 1024))
    reps, rest = divmod(n, len(block))
    return block * reps + block[:rest]


class Handler(QuicConnectionProtocol):
    max_streams = 128

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._http = None
        self._streams: dict[int, dict] = {}
        self._id = next(_conn_ids)
        self._early = False
        self._resumed = False
        q = self._quic._local_max_streams_bidi
        q.value = q.sent = self.max_streams
        _protocols.add(self)

    def connection_lost(self, exc):
        _protocols.discard(self)
        super().connection_lost(exc)

    def quic_event_received(self, event: QuicEvent) -> None:
        if isinstance(event, ProtocolNegotiated) and event.alpn_protocol in H3_ALPN:
            self._http = H3Connection(self._quic)
        if isinstance(event, HandshakeCompleted):
            self._early = event.early_data_accepted
            self._resumed = event.session_resumed
        if self._http is None:
            return
        for ev in self._http.handle_event(event):
            self.http_event(ev)

    def http_event(self, ev) -> None:
        if isinstance(ev, HeadersReceived):
            headers = dict(ev.headers)
            # Request streams that arrive before the handshake completes
            # came in 0-RTT.
            in_early = not self._quic._handshake_complete
            st = {"path": headers.get(b":path", b"/").decode(), "body": bytearray(), "early": in_early}
            self._streams[ev.stream_id] = st
            if st["path"] == "/reset":
                self._quic.reset_stream(ev.stream_id, H3_REQUEST_REJECTED)
                self._streams.pop(ev.stream_id, None)
                self.transmit()
                return
            if st["path"] == "/hang":
                return
            if ev.stream_ended:
                self.respond(ev.stream_id)
        elif isinstance(ev, DataReceived):
            st = self._streams.get(ev.stream_id)
            if st is None:
                return
            st["body"] += ev.data
            if ev.stream_ended:
                self.respond(ev.stream_id)

    def respond(self, stream_id: int) -> None:
        st = self._streams.pop(stream_id)
        path, body = st["path"], bytes(st["body"])
        if path == "/hang":
            return
        if path == "/sha256":
            out = hashlib.sha256(body).hexdigest().encode()
        elif path.startswith("/size/"):
            out = pattern(int(path[len("/size/"):]))
        else:
            out = body
        self._http.send_headers(
            stream_id,
            [
                (b":status", b"200"),
                (b"content-length", str(len(out)).encode()),
                (b"x-early-data", b"1" if st["early"] else b"0"),
                (b"x-resumed", b"1" if self._resumed else b"0"),
                (b"x-connection", str(self._id).encode()),
            ],
        )
        self._http.send_data(stream_id, out, end_stream=True)
        self.transmit()
        if path == "/close":
            asyncio.get_running_loop().call_later(0.05, self.close)


async def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--certdir", required=True)
    ap.add_argument("--max-streams", type=int, default=128)
    ap.add_argument("--idle-timeout", type=float, default=60.0)
    args = ap.parse_args()

    _, cert, key = certs.ensure(args.certdir)
    config = QuicConfiguration(is_client=False, alpn_protocols=H3_ALPN, idle_timeout=args.idle_timeout)
    config.max_data = 32 * 1024 * 1024
    config.max_stream_data = 16 * 1024 * 1024
    config.load_cert_chain(cert, key)
    Handler.max_streams = args.max_streams

    tickets: dict = {}
    server = await serve(
        args.host,
        args.port,
        configuration=config,
        create_protocol=Handler,
        session_ticket_fetcher=tickets.get,
        session_ticket_handler=lambda t: tickets.__setitem__(t.ticket, t),
    )
    port = server._transport.get_extra_info("sockname")[1]
    print(f"PORT {port}", flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    for p in list(_protocols):
        p.close()
    await asyncio.sleep(0.05)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
