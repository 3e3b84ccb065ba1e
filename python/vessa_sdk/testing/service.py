"""Protocol-independent core: one request in, one planned reply out."""

from __future__ import annotations

import asyncio
import logging
import secrets
from dataclasses import dataclass
from typing import Any

import cbor2

from .errors import RpcError
from .frames import ERROR_KIND, REQUEST_KIND, RESPONSE_KIND, FrameError, encode_frame, parse_frames
from .handlers import HANDLERS, RpcFailure
from .messages import REQUEST_DECODERS, MessageError
from .scripting import RecordedRequest, Script, ScriptBook
from .state import ServiceState

__all__ = ["RPC_CONTENT_TYPE", "RPC_PATH", "Incoming", "Reply", "ServiceCore"]

RPC_PATH = "/rpc"
RPC_CONTENT_TYPE = "application/x-vessa-rpc"

log = logging.getLogger("vessa_sdk.testing")

_NOT_CBOR = object()


@dataclass(frozen=True)
class Incoming:
    protocol: str
    http_method: str
    path: str
    headers: tuple[tuple[str, str], ...]
    body: bytes
    early_data: bool = False


@dataclass(frozen=True)
class Reply:
    """What a transport sends: wait `delay`, then reset, hang, or answer."""

    status: int = 200
    body: bytes = b""
    content_type: str = RPC_CONTENT_TYPE
    delay: float = 0.0
    reset: int | None = None
    hang: bool = False
    trickle: float | None = None


def error_reply(error: RpcError, method: str = "", status: int | None = None) -> Reply:
    body = encode_frame(method, error.encode(), ERROR_KIND)
    return Reply(error.http_status if status is None else status, body)


class ServiceCore:
    def __init__(self, state: ServiceState, token: str | None) -> None:
        self.state = state
        self.book = ScriptBook()
        # None accepts any bearer token.
        self.token = token
        # What /_control/info reports; filled in by the server once it listens.
        self.info: dict[str, Any] = {}
        # Answers in progress on either transport, cancelled when the server stops.
        self.tasks: set[asyncio.Future[Any]] = set()

    def track(self, task: asyncio.Future[Any]) -> None:
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    def handle(self, request: Incoming) -> Reply:
        method: str | None = None
        kind: int | None = None
        message: Any = None
        decoded = False
        frame_error: str | None = None
        try:
            frames = parse_frames(request.body)
        except FrameError as e:
            frame_error = str(e)
        else:
            if len(frames) == 1:
                method, kind = frames[0].method, frames[0].kind
                try:
                    message, decoded = cbor2.loads(frames[0].body), True
                except Exception:  # any malformed CBOR simply leaves no message
                    pass
            else:
                frame_error = f"expected one frame, found {len(frames)}"

        self.book.record(RecordedRequest(
            protocol=request.protocol, http_method=request.http_method, path=request.path,
            headers=request.headers, body=request.body, rpc_method=method,
            frame_kind=kind, message=message, early_data=request.early_data,
        ))

        script = self.book.take(method)
        if script is not None and script.replaces_answer:
            reply = self._scripted(script, method or "")
        else:
            reply = self._answer(request, method, kind, message if decoded else _NOT_CBOR,
                                 frame_error)
            if script is not None:
                reply = Reply(reply.status, reply.body, reply.content_type,
                              delay=script.delay, trickle=script.trickle)
        log.info("%s %s %s %s -> %s%s", request.protocol, request.http_method, request.path,
                 method or "-", "reset" if reply.reset is not None else
                 "no answer" if reply.hang else reply.status,
                 " (scripted)" if script is not None else "")
        return reply

    @staticmethod
    def _scripted(script: Script, method: str) -> Reply:
        if script.error is not None:
            base = error_reply(script.error, method, script.status)
            status, body = base.status, base.body
        else:
            status = 200 if script.status is None else script.status
            body = script.body or b""
        return Reply(status, body, delay=script.delay, reset=script.reset,
                     hang=script.hang, trickle=script.trickle)

    def _authorized(self, request: Incoming) -> RpcError | None:
        value = next((v for k, v in request.headers if k == "authorization"), None)
        if value is None:
            return RpcError.unauthorized("missing bearer token")
        scheme, _, token = value.partition(" ")
        if scheme.lower() != "bearer" or not token:
            return RpcError.unauthorized("expected a bearer token")
        if self.token is not None and not secrets.compare_digest(token.encode(),
                                                                 self.token.encode()):
            return RpcError.unauthorized("invalid API token")
        return None

    def _answer(self, request: Incoming, method: str | None, kind: int | None,
                message: Any, frame_error: str | None) -> Reply:
        if request.path != RPC_PATH:
            return Reply(404, b"not found\n", "text/plain")
        if request.http_method != "POST":
            return Reply(405, b"method not allowed\n", "text/plain")
        denied = self._authorized(request)
        if denied is not None:
            return error_reply(denied, method or "")
        if method is None:
            return error_reply(RpcError.invalid_request(
                f"request body is not one RPC frame ({frame_error})"))
        if kind != REQUEST_KIND:
            return error_reply(RpcError.invalid_request(
                f"frame kind {kind} is not a request"), method)
        decoder = REQUEST_DECODERS.get(method)
        handler = HANDLERS.get(method)
        if decoder is None or handler is None:
            return error_reply(RpcError.unsupported_op(method), method)
        if message is _NOT_CBOR:
            return error_reply(RpcError.invalid_request(
                f"{method}: request payload is not CBOR"), method)
        try:
            decoded = decoder(message)
        except MessageError as e:
            return error_reply(RpcError.invalid_request(f"{method}: {e}"), method)
        try:
            with self.state.lock:
                value = handler(self.state, decoded)
        except RpcFailure as e:
            return error_reply(e.error, method)
        except Exception as e:  # a bug here must still reach the client as an answer
            log.exception("handler %s failed", method)
            return error_reply(RpcError.internal(f"{type(e).__name__}: {e}"), method)
        return Reply(200, encode_frame(method, cbor2.dumps(value), RESPONSE_KIND))
