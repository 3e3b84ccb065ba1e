"""OpenTelemetry: every call carries the caller's trace context and is a
client span; without OpenTelemetry imported nothing of it happens."""

from __future__ import annotations

import asyncio
import json
import os
import subprocess
import sys
import textwrap
from collections.abc import Iterator
from typing import Any

import pytest

pytest.importorskip("opentelemetry.sdk.trace")

from opentelemetry import propagate, trace
from opentelemetry.context import Context
from opentelemetry.propagators.textmap import CarrierT, Setter, TextMapPropagator, default_setter
from opentelemetry.sdk.trace import ReadableSpan, TracerProvider
from opentelemetry.sdk.trace.export import SimpleSpanProcessor
from opentelemetry.sdk.trace.export.in_memory_span_exporter import InMemorySpanExporter
from opentelemetry.trace import SpanKind, StatusCode
from opentelemetry.util._once import Once

import vessa_sdk
from support import TRANSPORTS, make_client
from vessa_sdk import ServerError
from vessa_sdk.aio import AsyncClient
from vessa_sdk.testing import LocalService

EXPORTER = InMemorySpanExporter()
TRACER = trace.get_tracer("test")  # follows the provider set below


@pytest.fixture(scope="module", autouse=True)
def provider() -> Iterator[None]:
    """The process-wide provider for this module's tests only: the API sets
    it once per process, so it is unset afterwards the way OpenTelemetry's own
    test utilities do, and the rest of the suite makes no spans."""
    provider = TracerProvider()
    provider.add_span_processor(SimpleSpanProcessor(EXPORTER))
    trace.set_tracer_provider(provider)
    yield
    trace._TRACER_PROVIDER_SET_ONCE = Once()
    trace._TRACER_PROVIDER = None
    provider.shutdown()


@pytest.fixture(autouse=True)
def exporter() -> Iterator[InMemorySpanExporter]:
    EXPORTER.clear()
    yield EXPORTER
    vessa_sdk.instrument(True)


def traceparent(span: ReadableSpan) -> str:
    ctx = span.get_span_context()
    assert ctx is not None
    return f"00-{ctx.trace_id:032x}-{ctx.span_id:016x}-{ctx.trace_flags:02x}"


def sdk_spans(exporter: InMemorySpanExporter) -> list[ReadableSpan]:
    return [s for s in exporter.get_finished_spans() if s.instrumentation_scope.name == "vessa_sdk"]


def call(service: LocalService, transport: str, mode: str, method: str, *args: Any) -> Any:
    """`method` of a fresh client, blocking or awaited in a task of its own."""
    if mode == "sync":
        return getattr(make_client(service, transport), method)(*args)

    async def run() -> Any:
        url = service.https_url if transport == "h3" else service.http_url
        client = AsyncClient(token=service.token, base_url=url)
        return await getattr(client, method)(*args)

    return asyncio.run(run())


def host_port(service: LocalService, transport: str) -> tuple[str, int]:
    url = service.https_url if transport == "h3" else service.http_url
    host, port = url.split("//", 1)[1].rsplit(":", 1)
    return host, int(port)


MODES = ["sync", "asyncio"]


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("fails", [False, True], ids=["ok", "fails"])
def test_a_call_is_a_client_span_whose_context_the_request_carries(
        service: LocalService, exporter: InMemorySpanExporter, transport: str, mode: str,
        fails: bool) -> None:
    if fails:
        service.script("list_regions", times=1, status=503, body=b"busy")
    with TRACER.start_as_current_span("work") as work:
        if fails:
            with pytest.raises(ServerError):
                call(service, transport, mode, "regions_json")
        else:
            call(service, transport, mode, "regions_json")

    [span] = sdk_spans(exporter)
    [request] = service.calls("list_regions")
    assert span.name == "list_regions" and span.kind is SpanKind.CLIENT
    assert span.parent is not None and span.parent.span_id == work.get_span_context().span_id
    assert request.header("traceparent") == traceparent(span)
    address, port = host_port(service, transport)
    assert dict(span.attributes or {}) == {
        "rpc.system": "vessa",
        "rpc.method": "list_regions",
        "server.address": address,
        "server.port": port,
        "network.protocol.name": "http",
        "network.protocol.version": "3" if transport == "h3" else "1.1",
        "vessa.request_id": request.header("x-request-id"),
        **({"error.type": "ServerError"} if fails else {}),
    }
    assert span.status.status_code is (StatusCode.ERROR if fails else StatusCode.UNSET)


def test_create_is_one_span_with_a_child_per_rpc(service: LocalService,
                                                 exporter: InMemorySpanExporter) -> None:
    make_client(service).create("ubuntu-24.04", "local-1")

    spans = sdk_spans(exporter)
    [create] = [s for s in spans if s.name == "create"]
    children = [s for s in spans if s is not create]
    requests = service.received
    assert [s.name for s in children] == [r.rpc_method for r in requests]
    assert children[0].name == "create_vm" and {s.name for s in children[1:]} == {"get_vm"}
    assert "rpc.method" not in (create.attributes or {})
    for child, request in zip(children, requests):
        assert child.parent is not None and child.parent.span_id == create.context.span_id
        assert child.kind is SpanKind.CLIENT
        assert (child.attributes or {})["vessa.request_id"] == request.header("x-request-id")
        assert create.start_time <= child.start_time <= child.end_time <= create.end_time
        # The RPCs' spans are made after the fact, so their requests carry the call's span.
        assert request.header("traceparent") == traceparent(create)


def test_a_cancelled_asyncio_call_ends_its_span_as_cancelled(
        service: LocalService, exporter: InMemorySpanExporter) -> None:
    service.script("list_regions", times=1, delay=10.0)

    async def cancel_then_wait_for_the_span() -> None:
        client = AsyncClient(token=service.token, base_url=service.https_url)
        task = asyncio.create_task(client.regions_json())
        await asyncio.sleep(0.1)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        # The aborted call completes on the loop shortly after.
        for _ in range(500):
            if sdk_spans(exporter):
                return
            await asyncio.sleep(0.01)

    asyncio.run(cancel_then_wait_for_the_span())
    [span] = sdk_spans(exporter)
    assert span.status.status_code is StatusCode.ERROR
    assert (span.attributes or {})["error.type"] == "CancelledError"


def test_instrument_false_keeps_propagation_without_spans(
        service: LocalService, exporter: InMemorySpanExporter) -> None:
    vessa_sdk.instrument(False)
    with TRACER.start_as_current_span("work") as work:
        make_client(service).regions_json()
    assert sdk_spans(exporter) == []
    [request] = service.calls("list_regions")
    assert request.header("traceparent") == traceparent(work)  # type: ignore[arg-type]


class _WritesAnything(TextMapPropagator):
    """Writes one valid and two invalid headers, as a careless propagator might."""

    def extract(self, carrier: CarrierT, context: Context | None = None,
                getter: Any = None) -> Context:
        return context or Context()

    def inject(self, carrier: CarrierT, context: Context | None = None,
               setter: Setter[CarrierT] = default_setter) -> None:
        setter.set(carrier, "x-good", "fine")
        setter.set(carrier, "x-broken", "a\nb")
        setter.set(carrier, "bad name", "v")

    @property
    def fields(self) -> set[str]:
        return {"x-good", "x-broken", "bad name"}


@pytest.mark.parametrize("mode", MODES)
def test_invalid_headers_of_a_propagator_are_dropped_and_the_call_succeeds(
        service: LocalService, mode: str) -> None:
    saved = propagate.get_global_textmap()
    propagate.set_global_textmap(_WritesAnything())
    try:
        call(service, "h3", mode, "regions_json")
    finally:
        propagate.set_global_textmap(saved)
    [request] = service.calls("list_regions")
    assert request.header("x-good") == "fine"
    assert request.header("x-broken") is None and request.header("bad name") is None


# A process of its own: what it imported is its own, and the environment
# switch is read when the SDK's tracing is first used.
WITHOUT_THEN_WITH = textwrap.dedent("""
    import json, sys
    from vessa_sdk import Client
    from vessa_sdk.testing import LocalService

    with LocalService(token="t") as service:
        client = Client(token="t", base_url=service.http_url)
        client.regions_json()
        before = "opentelemetry" in sys.modules

        from opentelemetry import trace
        from opentelemetry.sdk.trace import TracerProvider
        from opentelemetry.sdk.trace.export import SimpleSpanProcessor
        from opentelemetry.sdk.trace.export.in_memory_span_exporter import InMemorySpanExporter
        exporter = InMemorySpanExporter()
        provider = TracerProvider()
        provider.add_span_processor(SimpleSpanProcessor(exporter))
        trace.set_tracer_provider(provider)
        with trace.get_tracer("t").start_as_current_span("work") as work:
            client.regions_json()
        first, second = [r.header("traceparent") for r in service.calls("list_regions")]
        ctx = work.get_span_context()
        print(json.dumps({
            "imported_before": before,
            "first": first,
            "second_is_work": second == f"00-{ctx.trace_id:032x}-{ctx.span_id:016x}-{ctx.trace_flags:02x}",
            "spans": [s.name for s in exporter.get_finished_spans()],
        }))
""")


def test_nothing_without_opentelemetry_and_the_environment_switch() -> None:
    env = {**os.environ, "OTEL_PYTHON_DISABLED_INSTRUMENTATIONS": "requests, vessa_sdk"}
    out = subprocess.run([sys.executable, "-c", WITHOUT_THEN_WITH], env=env, capture_output=True,
                         text=True, timeout=120, check=True)
    result = json.loads(out.stdout.strip().splitlines()[-1])
    assert result == {"imported_before": False, "first": None, "second_is_work": True,
                      "spans": ["work"]}
