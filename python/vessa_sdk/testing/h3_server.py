"""HTTP/3 transport on aioquic."""

from __future__ import annotations

import asyncio
import logging
from typing import Any

from aioquic.asyncio.protocol import QuicConnectionProtocol
from aioquic.asyncio.server import QuicServer, serve
from aioquic.h3.connection import H3_ALPN, H3Connection
from aioquic.h3.events import DataReceived, H3Event, HeadersReceived
from aioquic.quic.configuration import QuicConfiguration
from aioquic.quic.events import ProtocolNegotiated, QuicEvent, StopSendingReceived, StreamReset
from aioquic.tls import SessionTicket

from .certs import Certificates
from .service import Incoming, Reply, ServiceCore

__all__ = ["start_h3_server"]

log = logging.getLogger("vessa_sdk.testing")


# Enough for a thousand calls waiting at once; beyond that, clients queue
# requests of their own, whose time limits start once they are sent.
MAX_CONCURRENT_STREAMS = 1024


class _TicketStore:
    """Session tickets for resumption and 0-RTT; each ticket is good for one use,
    which keeps replayed early data from being accepted twice."""

    def __init__(self) -> None:
        self._tickets: dict[bytes, SessionTicket] = {}

    def add(self, ticket: SessionTicket) -> None:
        self._tickets[ticket.ticket] = ticket

    def pop(self, label: bytes) -> SessionTicket | None:
        return self._tickets.pop(label, None)


class _Pending:
    def __init__(self, headers: list[tuple[bytes, bytes]], early: bool) -> None:
        self.headers = headers
        self.early = early
        self.body = bytearray()


class _H3Protocol(QuicConnectionProtocol):
    core: ServiceCore  # set on the subclass made per server

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self._h3: H3Connection | None = None
        self._pending: dict[int, _Pending] = {}
        self._abandoned: set[int] = set()
        # aioquic fixes 128 concurrent request streams per connection; a
        # service lets more calls wait at once (delayed answers included).
        self._quic._local_max_streams_bidi.value = MAX_CONCURRENT_STREAMS

    def quic_event_received(self, event: QuicEvent) -> None:
        if isinstance(event, ProtocolNegotiated) and event.alpn_protocol in H3_ALPN:
            self._h3 = H3Connection(self._quic)
        if isinstance(event, (StreamReset, StopSendingReceived)):
            self._pending.pop(event.stream_id, None)
            # A request already sent whole can only be abandoned by STOP_SENDING.
            if event.stream_id not in self._abandoned:
                self._abandoned.add(event.stream_id)
                self.core.book.note_client_reset()
        if self._h3 is not None:
            for h3_event in self._h3.handle_event(event):
                self._h3_event(h3_event)

    def _h3_event(self, event: H3Event) -> None:
        if isinstance(event, HeadersReceived):
            # A second header block on a stream is trailers: nothing we use.
            if event.stream_id not in self._pending:
                # A request whose head arrives before the handshake is
                # complete came in 0-RTT early data.
                self._pending[event.stream_id] = _Pending(event.headers, not self._quic._handshake_complete)
            if event.stream_ended:
                self._complete(event.stream_id)
        elif isinstance(event, DataReceived):
            pending = self._pending.get(event.stream_id)
            if pending is not None:
                pending.body += event.data
                if event.stream_ended:
                    self._complete(event.stream_id)

    def _complete(self, stream_id: int) -> None:
        pending = self._pending.pop(stream_id)
        pseudo: dict[str, str] = {}
        headers: list[tuple[str, str]] = []
        for name, value in pending.headers:
            key, text = name.decode(errors="replace"), value.decode(errors="replace")
            if key.startswith(":"):
                pseudo[key] = text
            else:
                headers.append((key.lower(), text))
        request = Incoming(
            protocol="h3",
            http_method=pseudo.get(":method", ""),
            path=pseudo.get(":path", ""),
            headers=tuple(headers),
            body=bytes(pending.body),
            early_data=pending.early,
        )
        reply = self.core.handle(request)
        self.core.track(asyncio.ensure_future(self._respond(stream_id, reply)))

    async def _respond(self, stream_id: int, reply: Reply) -> None:
        try:
            if reply.delay:
                await asyncio.sleep(reply.delay)
            if reply.hang:
                return  # the stream stays open until the client or the server gives up
            if reply.reset is not None:
                self._quic.reset_stream(stream_id, reply.reset)
                self.transmit()
                return
            assert self._h3 is not None
            self._h3.send_headers(stream_id, [
                (b":status", str(reply.status).encode()),
                (b"content-type", reply.content_type.encode()),
                (b"content-length", str(len(reply.body)).encode()),
            ])
            if reply.trickle is None or not reply.body:
                self._h3.send_data(stream_id, reply.body, end_stream=True)
                self.transmit()
                return
            self.transmit()
            for i in range(len(reply.body)):
                await asyncio.sleep(reply.trickle)
                self._h3.send_data(stream_id, reply.body[i:i + 1],
                                   end_stream=i == len(reply.body) - 1)
                self.transmit()
        except Exception:  # the client went away meanwhile; nothing to answer
            log.debug("could not answer stream %d", stream_id, exc_info=True)


async def start_h3_server(core: ServiceCore, certs: Certificates, host: str,
                          port: int) -> QuicServer:
    configuration = QuicConfiguration(
        alpn_protocols=H3_ALPN,
        is_client=False,
        idle_timeout=600.0,
        max_datagram_frame_size=None,
    )
    configuration.certificate = certs.server_cert
    configuration.private_key = certs.server_key
    configuration.certificate_chain = [certs.ca_cert]
    tickets = _TicketStore()
    protocol = type("H3Protocol", (_H3Protocol,), {"core": core})
    return await serve(
        host,
        port,
        configuration=configuration,
        create_protocol=protocol,
        session_ticket_fetcher=tickets.pop,
        session_ticket_handler=tickets.add,
    )
