"""HTTP/3 test server (aioquic) with knobs for the client tests.

Routes (POST):
  /echo            the request body back
  /sha256          hex SHA-256 of the request body
  /size/N          N bytes of the pattern bytes(i % 251)
  /reset           RESET_STREAM with H3_REQUEST_REJECTED
  /abort           closes the connection with H3_EXCESSIVE_LOAD ("busy")
  /hang            never answers
  /close           answers, then closes the connection (CONNECTION_CLOSE)
  /goaway/N        held until N of them are open on the connection, then
                   GOAWAY(0) without answering any (once per N per process);
                   afterwards like /echo
  /stateless-reset sends a stateless reset and forgets the connection
  /announce/N      a head announcing N bytes, then 1000 bytes and silence
  /unsized/N       N pattern bytes without content-length
  /stall           a head and 1000 bytes without content-length, then silence
  /mismatch/N      content-length N, then 1000 bytes and the end of the stream
  /headers/N/M     like /echo with N more headers of M-byte values
  /trailers/N/M    like /echo, then trailers: N fields of M-byte values
  /closes          the connections ended so far, by either side, a line
                   each: "<x-connection> app|quic 0x<code>"
  anything else    like /echo
Every response carries x-early-data (1 when the request came in 0-RTT),
x-resumed, x-connection (a per-connection number) and x-seen (how many
times this server answered this path and body).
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
from aioquic.buffer import encode_uint_var
from aioquic.h3.connection import H3_ALPN, FrameType, H3Connection, encode_frame
from aioquic.h3.events import DataReceived, HeadersReceived
from aioquic.quic.configuration import QuicConfiguration
from aioquic.quic.events import ConnectionTerminated, HandshakeCompleted, ProtocolNegotiated, QuicEvent

import certs

H3_REQUEST_REJECTED = 0x10B
H3_EXCESSIVE_LOAD = 0x107
_conn_ids = itertools.count(1)
_protocols: set = set()
_goaway_done: set = set()
_seen: dict = {}
_closes: list = []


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
        self._forgotten = False
        self._goaway_held: list = []
        q = self._quic._local_max_streams_bidi
        q.value = q.sent = self.max_streams
        _protocols.add(self)

    def connection_lost(self, exc):
        _protocols.discard(self)
        super().connection_lost(exc)

    def datagram_received(self, data, addr) -> None:
        if not self._forgotten:
            super().datagram_received(data, addr)

    def transmit(self) -> None:
        if not self._forgotten:
            super().transmit()

    def stateless_reset(self) -> None:
        # One reset per connection ID the client may be using; it recognises
        # its own. Then the connection is forgotten, as after a crash.
        addr = self._quic._network_paths[0].addr
        dcid = self._quic._peer_cid.cid
        for cid in self._quic._host_cids:
            self._transport.sendto(bytes([0x40 | 0x3F]) + dcid + bytes(range(20)) + cid.stateless_reset_token, addr)
        self._forgotten = True
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None

    def goaway(self, path: str) -> bool:
        n = int(path[len("/goaway/"):])
        if n in _goaway_done:
            return False
        self._goaway_held.append(path)
        if len(self._goaway_held) >= n:
            _goaway_done.add(n)
            control = self._http._local_control_stream_id
            self._quic.send_stream_data(control, encode_frame(FrameType.GOAWAY, encode_uint_var(0)))
            self.transmit()
        return True

    def quic_event_received(self, event: QuicEvent) -> None:
        if isinstance(event, ProtocolNegotiated) and event.alpn_protocol in H3_ALPN:
            self._http = H3Connection(self._quic)
        if isinstance(event, ConnectionTerminated):
            # An application close carries no frame type.
            kind = "app" if event.frame_type is None else "quic"
            _closes.append(f"{self._id} {kind} 0x{event.error_code:x}")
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
            if st["path"] == "/abort":
                self._quic.close(error_code=H3_EXCESSIVE_LOAD, reason_phrase="busy")
                self.transmit()
                return
            if st["path"] == "/stateless-reset":
                self.stateless_reset()
                return
            if st["path"].startswith("/goaway/") and self.goaway(st["path"]):
                st["path"] = "/hang"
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
        if path.startswith("/announce/") or path == "/stall":
            headers = [(b":status", b"200")]
            if path != "/stall":
                headers.append((b"content-length", path[len("/announce/"):].encode()))
            self._http.send_headers(stream_id, headers)
            self._http.send_data(stream_id, pattern(1000), end_stream=False)
            self.transmit()
            return
        if path.startswith("/mismatch/"):
            self._http.send_headers(stream_id, [(b":status", b"200"), (b"content-length", path[10:].encode())])
            self._http.send_data(stream_id, pattern(1000), end_stream=True)
            self.transmit()
            return
        if path.startswith("/unsized/"):
            self._http.send_headers(stream_id, [(b":status", b"200")])
            self._http.send_data(stream_id, pattern(int(path[len("/unsized/"):])), end_stream=True)
            self.transmit()
            return
        key = (path, body)
        _seen[key] = _seen.get(key, 0) + 1
        if path == "/closes":
            out = "".join(line + "\n" for line in _closes).encode()
        elif path == "/sha256":
            out = hashlib.sha256(body).hexdigest().encode()
        elif path.startswith("/size/"):
            out = pattern(int(path[len("/size/"):]))
        else:
            out = body
        extra, trailers = [], []
        if path.startswith("/headers/") or path.startswith("/trailers/"):
            n, m = (int(x) for x in path.split("/")[2:4])
            fields = [(b"x-f%d" % i, b"v" * m) for i in range(n)]
            extra, trailers = (fields, []) if path.startswith("/headers/") else ([], fields)
        self._http.send_headers(
            stream_id,
            [
                (b":status", b"200"),
                (b"content-length", str(len(out)).encode()),
                (b"x-early-data", b"1" if st["early"] else b"0"),
                (b"x-resumed", b"1" if self._resumed else b"0"),
                (b"x-connection", str(self._id).encode()),
                (b"x-seen", str(_seen[key]).encode()),
            ]
            + extra,
        )
        self._http.send_data(stream_id, out, end_stream=not trailers)
        if trailers:
            self._http.send_headers(stream_id, trailers, end_stream=True)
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
