"""The RPC error document: a two-element CBOR array [variant index, payload]."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import cbor2

__all__ = ["Cause", "Hop", "RpcError", "VARIANTS", "VARIANT_FIELDS"]

# Variant index -> (name, default HTTP status of the answer that carries it).
VARIANTS: dict[int, tuple[str, int]] = {
    0: ("Unauthorized", 401),
    1: ("NotFound", 404),
    2: ("PaymentRequired", 402),
    3: ("InvalidRequest", 400),
    4: ("Internal", 500),
    5: ("UnsupportedOp", 501),
    6: ("RateLimited", 429),
    7: ("Conflict", 409),
    8: ("Forbidden", 403),
    9: ("CapacityExhausted", 503),
    10: ("InternalDetailed", 500),
}
_INDEX = {name: index for index, (name, _) in VARIANTS.items()}

# The fields of each variant's payload, in order: what `RpcError.fields` holds
# (InternalDetailed also carries `hops`). All are text but retry_after_ms.
VARIANT_FIELDS: dict[str, tuple[str, ...]] = {
    "Unauthorized": ("message",),
    "NotFound": ("resource", "id"),
    "PaymentRequired": (),
    "InvalidRequest": ("message",),
    "Internal": ("message",),
    "UnsupportedOp": ("method",),
    "RateLimited": ("retry_after_ms",),
    "Conflict": ("message",),
    "Forbidden": ("message",),
    "CapacityExhausted": ("message",),
    "InternalDetailed": ("message",),
}


@dataclass(frozen=True)
class Cause:
    kind: str
    message: str


@dataclass(frozen=True)
class Hop:
    service: str
    operation: str
    kind: str
    message: str
    causes: tuple[Cause, ...] = ()


@dataclass(frozen=True)
class RpcError:
    """One error document. Build it with the class methods named after the variants."""

    variant: str
    fields: tuple[Any, ...] = ()
    hops: tuple[Hop, ...] = field(default=())

    def __post_init__(self) -> None:
        if self.variant not in _INDEX:
            raise ValueError(f"unknown error variant {self.variant!r}")

    @property
    def index(self) -> int:
        return _INDEX[self.variant]

    @property
    def http_status(self) -> int:
        return VARIANTS[self.index][1]

    def to_cbor_value(self) -> list[Any]:
        payload: Any
        if self.variant == "PaymentRequired":
            payload = None
        elif self.variant == "InternalDetailed":
            hops = [
                [h.service, h.operation, None, None, h.kind, h.message,
                 [[c.kind, c.message] for c in h.causes]]
                for h in self.hops
            ]
            payload = [self.fields[0], [hops]]
        else:
            payload = list(self.fields)
        return [self.index, payload]

    def encode(self) -> bytes:
        return cbor2.dumps(self.to_cbor_value())

    def display(self) -> str:
        """The text a client shows for this document."""
        f = self.fields
        match self.variant:
            case "Unauthorized":
                return f"unauthorized: {f[0]}"
            case "NotFound":
                return f"{f[0]} '{f[1]}' not found"
            case "PaymentRequired":
                return "payment required"
            case "InvalidRequest":
                return f"invalid request: {f[0]}"
            case "Internal" | "InternalDetailed":
                return f"internal error: {f[0]}"
            case "UnsupportedOp":
                return f"unsupported operation: {f[0]}"
            case "RateLimited":
                return f"rate limited (retry after {f[0]}ms)"
            case "Conflict":
                return f"conflict: {f[0]}"
            case "Forbidden":
                return f"forbidden: {f[0]}"
            case _:
                return f"capacity exhausted: {f[0]}"

    @classmethod
    def decode(cls, body: bytes) -> RpcError:
        """Read a document back (used by the test client); ValueError if it is none."""
        value = cbor2.loads(body)
        if not (isinstance(value, list) and len(value) == 2 and isinstance(value[0], int)):
            raise ValueError("expected enum (2-element array)")
        index, payload = value
        if index not in VARIANTS:
            raise ValueError(f"unknown error variant {index}")
        name = VARIANTS[index][0]
        if name == "PaymentRequired":
            return cls(name)
        if not isinstance(payload, list):
            raise ValueError(f"{name} payload is not an array")
        arity = 2 if name in ("NotFound", "InternalDetailed") else 1
        if len(payload) < arity:
            raise ValueError(f"{name} payload has {len(payload)} fields")
        if name == "InternalDetailed":
            hops = tuple(
                Hop(h[0], h[1], h[4], h[5], tuple(Cause(c[0], c[1]) for c in h[6]))
                for h in payload[1][0]
            )
            return cls(name, (payload[0],), hops)
        return cls(name, tuple(payload[:arity]))

    # Constructors, one per variant.
    @classmethod
    def unauthorized(cls, message: str) -> RpcError:
        return cls("Unauthorized", (message,))

    @classmethod
    def not_found(cls, resource: str, identifier: str) -> RpcError:
        return cls("NotFound", (resource, identifier))

    @classmethod
    def payment_required(cls) -> RpcError:
        return cls("PaymentRequired")

    @classmethod
    def invalid_request(cls, message: str) -> RpcError:
        return cls("InvalidRequest", (message,))

    @classmethod
    def internal(cls, message: str) -> RpcError:
        return cls("Internal", (message,))

    @classmethod
    def unsupported_op(cls, method: str) -> RpcError:
        return cls("UnsupportedOp", (method,))

    @classmethod
    def rate_limited(cls, retry_after_ms: int) -> RpcError:
        return cls("RateLimited", (retry_after_ms,))

    @classmethod
    def conflict(cls, message: str) -> RpcError:
        return cls("Conflict", (message,))

    @classmethod
    def forbidden(cls, message: str) -> RpcError:
        return cls("Forbidden", (message,))

    @classmethod
    def capacity_exhausted(cls, message: str) -> RpcError:
        return cls("CapacityExhausted", (message,))

    @classmethod
    def internal_detailed(cls, message: str, hops: tuple[Hop, ...] = ()) -> RpcError:
        return cls("InternalDetailed", (message,), hops)
