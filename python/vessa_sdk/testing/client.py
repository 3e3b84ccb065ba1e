"""A tiny RPC client on aioquic (and asyncio streams for http:// URLs), for
tests and demos: frame + CBOR a request, POST it, decode the answer."""

from __future__ import annotations

import asyncio
import os
import ssl
import urllib.parse
from dataclasses import dataclass
from typing import Any, Callable, cast

import cbor2
from aioquic.asyncio.client import connect
from aioquic.asyncio.protocol import QuicConnectionProtocol
from aioquic.h3.connection import H3_ALPN, H3Connection
from aioquic.h3.events import DataReceived, HeadersReceived
from aioquic.quic.configuration import QuicConfiguration
from aioquic.quic.events import ConnectionTerminated, QuicEvent, StreamReset
from aioquic.tls import SessionTicket

from .errors import RpcError
from .frames import ERROR_KIND, REQUEST_KIND, FrameError, ParsedFrame, encode_frame, parse_frames

__all__ = ["RpcCallError", "RpcClient", "RpcReply", "StreamResetError"]

RPC_CONTENT_TYPE = "application/x-vessa-rpc"


class StreamResetError(ConnectionError):
    """The server reset the request stream with an HTTP/3 error code."""

    def __init__(self, code: int) -> None:
        super().__init__(f"stream reset by the server with code {code:#x}")
        self.code = code


class RpcCallError(Exception):
    """The answer was an error document (or an undecodable non-2xx answer)."""

    def __init__(self, reply: RpcReply, error: RpcError | None) -> None:
        text = error.display() if error else f"HTTP {reply.status}: {reply.body!r}"
        super().__init__(text)
        self.reply = reply
        self.error = error


@dataclass(frozen=True)
class RpcReply:
    status: int
    headers: tuple[tuple[str, str], ...]
    body: bytes

    @property
    def frames(self) -> list[ParsedFrame] | None:
        """The body split into frames, or None when it is not made of frames."""
        try:
            return parse_frames(self.body)
        except FrameError:
            return None

    @property
    def error(self) -> RpcError | None:
        """The error document when the body is exactly one error frame."""
        frames = self.frames
        if frames is None or len(frames) != 1 or frames[0].kind != ERROR_KIND:
            return None
        try:
            return RpcError.decode(frames[0].body)
        except Exception:
            return None

    @property
    def payload(self) -> Any:
        """The decoded CBOR of the single frame's body, or of the whole body."""
        frames = self.frames
        raw = frames[0].body if frames is not None and len(frames) == 1 else self.body
        return cbor2.loads(raw)

    def value(self) -> Any:
        """The decoded response message; RpcCallError for an error answer."""
        error = self.error
        if error is not None or not 200 <= self.status < 300:
            raise RpcCallError(self, error)
        return self.payload


class _H3ClientProtocol(QuicConnectionProtocol):
    def __init__(self, *args: Any, on_close: Callable[[str], None] = lambda reason: None,
                 **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self._on_close = on_close
        self.h3 = H3Connection(self._quic)
        self._waiters: dict[int, asyncio.Future[tuple[int, tuple[tuple[str, str], ...], bytes]]] = {}
        self._heads: dict[int, list[tuple[bytes, bytes]]] = {}
        self._bodies: dict[int, bytearray] = {}

    def quic_event_received(self, event: QuicEvent) -> None:
        if isinstance(event, StreamReset):
            self._fail(event.stream_id, StreamResetError(event.error_code))
        elif isinstance(event, ConnectionTerminated):
            self._on_close(event.reason_phrase or f"error code {event.error_code:#x}")
            for stream_id in list(self._waiters):
                self._fail(stream_id, ConnectionError(
                    f"connection closed: {event.reason_phrase or event.error_code}"))
        for h3_event in self.h3.handle_event(event):
            if isinstance(h3_event, HeadersReceived):
                self._heads.setdefault(h3_event.stream_id, h3_event.headers)
                if h3_event.stream_ended:
                    self._finish(h3_event.stream_id)
            elif isinstance(h3_event, DataReceived):
                self._bodies.setdefault(h3_event.stream_id, bytearray()).extend(h3_event.data)
                if h3_event.stream_ended:
                    self._finish(h3_event.stream_id)

    def _fail(self, stream_id: int, error: Exception) -> None:
        waiter = self._waiters.pop(stream_id, None)
        if waiter is not None and not waiter.done():
            waiter.set_exception(error)

    def _finish(self, stream_id: int) -> None:
        waiter = self._waiters.pop(stream_id, None)
        if waiter is None or waiter.done():
            return
        status, headers = 0, []
        for name, value in self._heads.pop(stream_id, []):
            if name == b":status":
                status = int(value)
            else:
                headers.append((name.decode(), value.decode()))
        waiter.set_result((status, tuple(headers), bytes(self._bodies.pop(stream_id, b""))))

    async def post(self, authority: str, path: str, headers: list[tuple[str, str]],
                   body: bytes) -> tuple[int, tuple[tuple[str, str], ...], bytes]:
        stream_id = self._quic.get_next_available_stream_id()
        waiter = self._loop.create_future()
        self._waiters[stream_id] = waiter
        self.h3.send_headers(stream_id, [
            (b":method", b"POST"), (b":scheme", b"https"),
            (b":authority", authority.encode()), (b":path", path.encode()),
            *((k.lower().encode(), v.encode()) for k, v in headers),
        ])
        self.h3.send_data(stream_id, body, end_stream=True)
        self.transmit()
        result: tuple[int, tuple[tuple[str, str], ...], bytes] = await waiter
        return result


async def _read_http1_response(reader: asyncio.StreamReader
                               ) -> tuple[int, tuple[tuple[str, str], ...], bytes]:
    status_line = await reader.readline()
    if not status_line:
        raise ConnectionError("connection closed before the response")
    status = int(status_line.split(b" ", 2)[1])
    headers: list[tuple[str, str]] = []
    while (line := await reader.readline()) not in (b"\r\n", b"\n", b""):
        name, _, value = line.decode("latin-1").partition(":")
        headers.append((name.strip().lower(), value.strip()))
    length = dict(headers).get("content-length")
    body = await reader.readexactly(int(length)) if length is not None else await reader.read()
    return status, tuple(headers), body


class RpcClient:
    """Calls one service. HTTPS URLs go over HTTP/3 (one QUIC connection per
    call, resuming the last session so later calls send 0-RTT data); HTTP URLs
    over HTTP/1.1."""

    def __init__(self, url: str, token: str | None, *,
                 ca_file: str | os.PathLike[str] | None = None,
                 timeout: float = 10.0, early_data: bool = True) -> None:
        parsed = urllib.parse.urlsplit(url)
        if parsed.scheme not in ("http", "https") or parsed.hostname is None:
            raise ValueError(f"not an http or https URL: {url!r}")
        self.url = url
        self.scheme = parsed.scheme
        self.host = parsed.hostname
        self.port = parsed.port or (443 if parsed.scheme == "https" else 80)
        self.authority = parsed.netloc
        self.base_path = parsed.path
        self.token = token
        self.ca_file = None if ca_file is None else os.fspath(ca_file)
        self.timeout = timeout
        self.early_data = early_data
        self._ticket: SessionTicket | None = None

    def _headers(self, extra: list[tuple[str, str]] | None) -> list[tuple[str, str]]:
        headers = [("content-type", RPC_CONTENT_TYPE),
                   ("accept", "application/json, text/event-stream")]
        if self.token is not None:
            headers.insert(0, ("authorization", f"Bearer {self.token}"))
        return headers + list(extra or [])

    async def acall(self, method: str, message: Any = None, *, body: bytes | None = None,
                    headers: list[tuple[str, str]] | None = None,
                    path: str | None = None) -> RpcReply:
        """POST one request frame (or `body` as given) and return the whole answer.

        `message` None sends the empty message (an empty array).
        """
        if body is None:
            payload = cbor2.dumps([] if message is None else message)
            body = encode_frame(method, payload, REQUEST_KIND)
        target = path if path is not None else self.base_path + "/rpc"
        send = self._post_h3 if self.scheme == "https" else self._post_http1
        status, reply_headers, reply_body = await asyncio.wait_for(
            send(target, self._headers(headers), body), self.timeout)
        return RpcReply(status, reply_headers, reply_body)

    def call(self, method: str, message: Any = None, *, body: bytes | None = None,
             headers: list[tuple[str, str]] | None = None, path: str | None = None) -> RpcReply:
        """Blocking `acall`, in a private event loop."""
        return asyncio.run(self.acall(method, message, body=body, headers=headers, path=path))

    async def _post_h3(self, path: str, headers: list[tuple[str, str]], body: bytes
                       ) -> tuple[int, tuple[tuple[str, str], ...], bytes]:
        configuration = QuicConfiguration(is_client=True, alpn_protocols=H3_ALPN,
                                          server_name=self.host)
        configuration.verify_mode = ssl.CERT_REQUIRED
        if self.ca_file is not None:
            configuration.load_verify_locations(self.ca_file)
        # Tickets are single-use on the server, so take this one out of the store.
        ticket, self._ticket = self._ticket, None
        resume = self.early_data and ticket is not None and ticket.is_valid
        if resume:
            configuration.session_ticket = ticket

        def keep(ticket: SessionTicket) -> None:
            self._ticket = ticket

        closed: list[str] = []

        def protocol_factory(*args: Any, **kwargs: Any) -> _H3ClientProtocol:
            return _H3ClientProtocol(*args, on_close=closed.append, **kwargs)

        try:
            async with connect(self.host, self.port, configuration=configuration,
                               create_protocol=protocol_factory, session_ticket_handler=keep,
                               wait_connected=not resume) as protocol:
                client = cast(_H3ClientProtocol, protocol)
                result = await client.post(self.authority, path, headers, body)
                # Give the server a moment to hand over a session ticket for next time.
                if self.early_data and self._ticket is None:
                    await asyncio.sleep(0.01)
                return result
        except ConnectionError as e:
            # A failed handshake surfaces as a bare ConnectionError; say why.
            if str(e) or not closed:
                raise
            raise ConnectionError(f"QUIC connection to {self.authority} failed: {closed[0]}"
                                  ) from e

    async def _post_http1(self, path: str, headers: list[tuple[str, str]], body: bytes
                          ) -> tuple[int, tuple[tuple[str, str], ...], bytes]:
        reader, writer = await asyncio.open_connection(self.host, self.port)
        try:
            head = [f"POST {path} HTTP/1.1", f"Host: {self.authority}",
                    f"Content-Length: {len(body)}", "Connection: close"]
            head += [f"{k}: {v}" for k, v in headers]
            writer.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
            await writer.drain()
            return await _read_http1_response(reader)
        finally:
            writer.close()

