"""The 6-byte-header frames that wrap every RPC request and response body."""

from __future__ import annotations

import struct
from dataclasses import dataclass

__all__ = [
    "ERROR_KIND",
    "REQUEST_KIND",
    "RESPONSE_KIND",
    "FrameError",
    "ParsedFrame",
    "encode_frame",
    "parse_frames",
]

REQUEST_KIND = 1
# Any kind other than 4 is taken as the response payload by clients; 2 keeps
# responses distinguishable from requests in captures.
RESPONSE_KIND = 2
ERROR_KIND = 4

_HEADER = struct.Struct("<BBI")
HEADER_LEN = _HEADER.size


class FrameError(ValueError):
    """A body that does not split into whole frames; `offset` is where it broke."""

    def __init__(self, reason: str, offset: int) -> None:
        super().__init__(f"{reason} at offset {offset}")
        self.reason = reason
        self.offset = offset


@dataclass(frozen=True)
class ParsedFrame:
    method: str
    kind: int
    body: bytes


def encode_frame(method: str, body: bytes, kind: int = RESPONSE_KIND) -> bytes:
    """One frame; refuses what the header cannot describe."""
    name = method.encode()
    if len(name) > 0xFF:
        raise ValueError(f"method name of {len(name)} bytes does not fit a frame")
    if len(body) > 0xFFFFFFFF:
        raise ValueError("frame body longer than 2^32-1 bytes")
    return _HEADER.pack(len(name), kind, len(body)) + name + body


def parse_frames(data: bytes) -> list[ParsedFrame]:
    """Split `data` into frames; any truncation or a non-UTF-8 name is a FrameError."""
    frames: list[ParsedFrame] = []
    offset = 0
    end = len(data)
    while offset < end:
        if end - offset < HEADER_LEN:
            raise FrameError("truncated header", offset)
        method_len, kind, body_len = _HEADER.unpack_from(data, offset)
        name_at = offset + HEADER_LEN
        if end - name_at < method_len:
            raise FrameError("truncated method", name_at)
        try:
            method = data[name_at : name_at + method_len].decode()
        except UnicodeDecodeError:
            raise FrameError("invalid method", name_at) from None
        body_at = name_at + method_len
        if end - body_at < body_len:
            raise FrameError("truncated body", body_at)
        frames.append(ParsedFrame(method, kind, bytes(data[body_at : body_at + body_len])))
        offset = body_at + body_len
    return frames
