"""Scripted answers and the record of received requests."""

from __future__ import annotations

import threading
import time
from dataclasses import dataclass, field
from typing import Any

from .errors import RpcError
from .sdk_methods import ANY_METHOD, wire_method

__all__ = ["ANY_METHOD", "RecordedRequest", "Script", "ScriptBook"]


@dataclass
class Script:
    """How to answer the next matching calls instead of the normal handler.

    method   the call to answer: an SDK method ("exec_json", "Branch.delete"), the
             wire method of the request frame ("exec_vm"), or "*" for every
             request; kept as the wire method. ValueError for an unknown name.
    times    how many calls it answers (1 by default); None keeps it until cleared.
    status   HTTP status. With neither `body` nor `error` the body is empty.
    body     raw response body bytes (frames or anything else), status 200 unless given.
    error    an error document, sent as one error frame; status defaults to its variant's.
    delay    seconds to wait before the response head; alone, the normal answer follows.
    reset    reset the stream with this HTTP/3 error code (HTTP/1.1: drop the connection).
    hang     never answer; the request stays open until the client gives up.
    trickle  seconds between single body bytes, to exercise incremental reads.
    """

    method: str = ANY_METHOD
    times: int | None = 1
    status: int | None = None
    body: bytes | None = None
    error: RpcError | None = None
    delay: float = 0.0
    reset: int | None = None
    hang: bool = False
    trickle: float | None = None

    def __post_init__(self) -> None:
        self.method = wire_method(self.method)
        if self.times is not None and self.times < 1:
            raise ValueError("times must be at least 1")
        if self.body is not None and self.error is not None:
            raise ValueError("give either body or error, not both")
        if self.delay < 0 or (self.trickle is not None and self.trickle < 0):
            raise ValueError("delays cannot be negative")

    @property
    def replaces_answer(self) -> bool:
        return (
            self.status is not None or self.body is not None or self.error is not None
            or self.reset is not None or self.hang
        )


@dataclass(frozen=True)
class RecordedRequest:
    """One request as it reached the service."""

    protocol: str  # "h3" or "http/1.1"
    http_method: str
    path: str
    headers: tuple[tuple[str, str], ...]  # names in lower case, in arrival order
    body: bytes
    rpc_method: str | None  # from the frame, when the body is one frame
    frame_kind: int | None
    message: Any  # the decoded CBOR payload, None when it does not decode
    early_data: bool = False  # the request arrived as 0-RTT early data
    received_at: float = field(default_factory=time.time)

    def header(self, name: str) -> str | None:
        """Value of the first header called `name` (any case), or None."""
        wanted = name.lower()
        for key, value in self.headers:
            if key == wanted:
                return value
        return None


class ScriptBook:
    """Scripts in the order they were added, and the requests seen; thread-safe."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._scripts: list[Script] = []
        self._received: list[RecordedRequest] = []
        self._client_resets = 0

    def add(self, script: Script) -> Script:
        with self._lock:
            self._scripts.append(script)
        return script

    def take(self, method: str | None) -> Script | None:
        """The first script that matches `method`, using up one of its calls."""
        with self._lock:
            for index, script in enumerate(self._scripts):
                if script.method == ANY_METHOD or script.method == method:
                    if script.times is not None:
                        script.times -= 1
                        if script.times == 0:
                            del self._scripts[index]
                    return script
        return None

    def clear_scripts(self) -> None:
        with self._lock:
            self._scripts.clear()

    def record(self, request: RecordedRequest) -> None:
        with self._lock:
            self._received.append(request)

    @property
    def received(self) -> list[RecordedRequest]:
        with self._lock:
            return list(self._received)

    def clear_received(self) -> None:
        with self._lock:
            self._received.clear()
            self._client_resets = 0

    def note_client_reset(self) -> None:
        with self._lock:
            self._client_resets += 1

    @property
    def client_resets(self) -> int:
        """How many request streams the clients reset or stopped reading (HTTP/3)."""
        with self._lock:
            return self._client_resets

    @property
    def scripts(self) -> list[Script]:
        with self._lock:
            return list(self._scripts)
