"""A small HTTP/1.1 transport on asyncio streams: Content-Length and chunked
request bodies, keep-alive, and the control endpoint under /_control/."""

from __future__ import annotations

import asyncio
import contextlib
import ipaddress
import logging
from http import HTTPStatus

from .control import CONTROL_PREFIX, handle_control
from .service import Incoming, Reply, ServiceCore

__all__ = ["start_http_server"]

log = logging.getLogger("vessa_sdk.testing")

_MAX_HEADERS = 100
_MAX_BODY = 80 * 1024 * 1024  # room for the largest frame a client may send


class _BadRequest(Exception):
    pass


def _reason(status: int) -> str:
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def _is_loopback(writer: asyncio.StreamWriter) -> bool:
    peer = writer.get_extra_info("peername")
    try:
        return ipaddress.ip_address(peer[0]).is_loopback
    except (TypeError, ValueError, IndexError):
        return False


async def _read_body(reader: asyncio.StreamReader, headers: list[tuple[str, str]]) -> bytes:
    values = dict(headers)
    if "chunked" in values.get("transfer-encoding", "").lower():
        body = bytearray()
        while True:
            size_line = await reader.readuntil(b"\r\n")
            try:
                size = int(size_line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise _BadRequest("bad chunk size") from None
            if size == 0:
                while (await reader.readuntil(b"\r\n")) != b"\r\n":
                    pass  # trailers are read and dropped
                return bytes(body)
            if len(body) + size > _MAX_BODY:
                raise _BadRequest("body too large")
            body += await reader.readexactly(size)
            if await reader.readexactly(2) != b"\r\n":
                raise _BadRequest("chunk not followed by CRLF")
    length = values.get("content-length")
    if length is None:
        return b""
    if not length.isdigit() or int(length) > _MAX_BODY:
        raise _BadRequest("bad Content-Length")
    return await reader.readexactly(int(length))


async def _read_request(reader: asyncio.StreamReader
                        ) -> tuple[str, str, str, list[tuple[str, str]]] | None:
    line = await reader.readline()
    if not line:
        return None
    parts = line.decode("latin-1").rstrip("\r\n").split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
        raise _BadRequest("bad request line")
    headers: list[tuple[str, str]] = []
    while True:
        raw = await reader.readline()
        if raw in (b"\r\n", b"\n"):
            break
        if not raw or len(headers) >= _MAX_HEADERS:
            raise _BadRequest("bad header block")
        name, sep, value = raw.decode("latin-1").partition(":")
        if not sep or not name or name != name.strip():
            raise _BadRequest("bad header line")
        headers.append((name.lower(), value.strip()))
    return parts[0], parts[1], parts[2], headers


def _head(status: int, content_type: str, length: int, close: bool) -> bytes:
    lines = [
        f"HTTP/1.1 {status} {_reason(status)}",
        f"Content-Type: {content_type}",
        f"Content-Length: {length}",
    ]
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


async def _send(reader: asyncio.StreamReader, writer: asyncio.StreamWriter, reply: Reply,
                close: bool) -> bool:
    """Send `reply`; False when the connection must end without an answer."""
    if reply.delay:
        await asyncio.sleep(reply.delay)
    if reply.hang:
        while await reader.read(65536):
            pass  # no answer, ever; wait for the client to give up and close
        return False
    if reply.reset is not None:
        writer.transport.abort()
        return False
    writer.write(_head(reply.status, reply.content_type, len(reply.body), close))
    if reply.trickle is None:
        writer.write(reply.body)
        await writer.drain()
    else:
        await writer.drain()
        for i in range(len(reply.body)):
            await asyncio.sleep(reply.trickle)
            writer.write(reply.body[i:i + 1])
            await writer.drain()
    return True


async def _connection(core: ServiceCore, reader: asyncio.StreamReader,
                      writer: asyncio.StreamWriter) -> None:
    try:
        while True:
            try:
                request = await _read_request(reader)
                if request is None:
                    return
                method, target, version, headers = request
                values = dict(headers)
                if values.get("expect", "").lower() == "100-continue":
                    writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                body = await _read_body(reader, headers)
            except (_BadRequest, asyncio.LimitOverrunError, ValueError) as e:
                await _send(reader, writer, Reply(400, f"{e}\n".encode(), "text/plain"), True)
                return
            connection = values.get("connection", "").lower()
            close = connection == "close" or (version == "HTTP/1.0" and connection != "keep-alive")
            if target.startswith(CONTROL_PREFIX):
                if _is_loopback(writer):
                    status, payload = handle_control(core, method, target, body)
                    reply = Reply(status, payload, "application/json")
                else:
                    reply = Reply(403, b"control is only served to loopback clients\n", "text/plain")
            else:
                reply = core.handle(Incoming("http/1.1", method, target, tuple(headers), body))
            if not await _send(reader, writer, reply, close) or close:
                return
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def start_http_server(core: ServiceCore, host: str, port: int) -> asyncio.Server:
    async def on_connection(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        task = asyncio.current_task()
        if task is not None:
            core.track(task)
        # Stopping the service cancels idle keep-alive connections; with many
        # of them, asyncio would report each cancellation as an error.
        with contextlib.suppress(asyncio.CancelledError):
            await _connection(core, reader, writer)

    # A deep backlog: many calls may connect at the same moment.
    return await asyncio.start_server(on_connection, host, port, backlog=4096)
