"""Trace context and client spans for programs that use OpenTelemetry.

The extension modules call :func:`start` before each call and :func:`finish`
once its result is known, with the interpreter lock held, and only when the
program has imported ``opentelemetry`` itself; until then nothing here touches
it, so ``import vessa_sdk`` stays free of it.

Propagation always follows the program's propagator: it is what lets the
service join the caller's trace, and it costs no span. The spans are on
whenever a tracer provider is configured, unless switched off by
:func:`instrument` or by ``OTEL_PYTHON_DISABLED_INSTRUMENTATIONS`` naming
``vessa_sdk``.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, NamedTuple

if TYPE_CHECKING:
    from types import ModuleType

    from opentelemetry.trace import Span, Tracer, TracerProvider

__all__ = ["instrument"]

_NAME = "vessa_sdk"
_REQUEST_ID = "vessa.request_id"


def _disabled_by_environment() -> bool:
    listed = os.environ.get("OTEL_PYTHON_DISABLED_INSTRUMENTATIONS", "")
    return any(name.strip() in (_NAME, "*") for name in listed.split(","))


_spans_on = not _disabled_by_environment()


def instrument(enabled: bool = True) -> None:
    """Switches the client spans of every call on or off, for the whole
    process; the trace context of the caller is propagated either way."""
    global _spans_on
    _spans_on = bool(enabled)


class _Call(NamedTuple):
    """What finishing a call's span needs."""

    span: Span
    attributes: dict[str, str | int]
    several: bool  # the call's RPCs become child spans


_modules: tuple[ModuleType, ModuleType] | None = None


def _otel() -> tuple[ModuleType, ModuleType]:
    """opentelemetry.trace and opentelemetry.propagate, imported on first use."""
    global _modules
    if _modules is None:
        from opentelemetry import propagate, trace

        _modules = (trace, propagate)
    return _modules


# The tracer of the provider seen last: a provider's get_tracer makes a new
# tracer each time.
_tracer_of: tuple[TracerProvider, Tracer] | None = None


def _tracer(provider: TracerProvider) -> Tracer:
    global _tracer_of
    if _tracer_of is None or _tracer_of[0] is not provider:
        from . import __version__

        _tracer_of = (provider, provider.get_tracer(_NAME, __version__))
    return _tracer_of[1]


def start(name: str, several: bool, address: str, port: int,
          protocol_version: str) -> tuple[dict[str, str], _Call | None] | None:
    """The headers to send with the call's requests and its span, if any;
    None when there is neither."""
    trace, propagate = _otel()

    carrier: dict[str, str] = {}
    call = None
    provider = trace.get_tracer_provider()
    # Without a configured provider a span would be a no-op one; leaving it
    # out keeps the caller's context in the headers all the same.
    if _spans_on and not isinstance(provider, trace.ProxyTracerProvider):
        attributes: dict[str, str | int] = {
            "rpc.system": "vessa",
            "server.address": address,
            "server.port": port,
            "network.protocol.name": "http",
            "network.protocol.version": protocol_version,
        }
        if not several:
            attributes["rpc.method"] = name
        span = _tracer(provider).start_span(name, kind=trace.SpanKind.CLIENT, attributes=attributes)
        # A disabled SDK answers with the invalid span, which would hide the
        # caller's context from the propagator.
        if span.get_span_context().is_valid:
            call = _Call(span, attributes, several)
    if call is not None:
        propagate.inject(carrier, context=trace.set_span_in_context(call.span))
    else:
        propagate.inject(carrier)
    if not carrier and call is None:
        return None
    return carrier, call


# One RPC of a call: wire method, start and end (ns since the epoch), request
# id ("" when no request was built), success.
Record = tuple[str, int, int, str, bool]


def finish(call: _Call, records: list[Record], error: type[BaseException] | None) -> None:
    """Ends the call's span; `error` is the class of what the call raised."""
    trace, _ = _otel()

    span = call.span
    if span.is_recording():
        if call.several:
            parent = trace.set_span_in_context(span)
            tracer = _tracer(trace.get_tracer_provider())
            for method, start_ns, end_ns, request_id, ok in records:
                child = tracer.start_span(method, context=parent, kind=trace.SpanKind.CLIENT,
                                          attributes={**call.attributes, "rpc.method": method},
                                          start_time=start_ns)
                if request_id:
                    child.set_attribute(_REQUEST_ID, request_id)
                if not ok:
                    _failed(child, error)
                child.end(end_time=end_ns)
        elif records and records[-1][3]:
            span.set_attribute(_REQUEST_ID, records[-1][3])
        if error is not None:
            _failed(span, error)
    span.end()


def _failed(span: Span, error: type[BaseException] | None) -> None:
    # The class only: messages may quote arguments.
    from opentelemetry.trace import Status, StatusCode

    span.set_status(Status(StatusCode.ERROR))
    span.set_attribute("error.type", error.__qualname__ if error is not None else "_OTHER")
