"""Cost of OpenTelemetry support per call: one small call to the local service
(regions_json) as a program without OpenTelemetry makes it, with
OpenTelemetry imported but no tracer provider (propagation only), and with a
provider whose spans go to an exporter that drops them; and, beside it, what
the httpx instrumentation's span adds to one httpx request against a local
plain HTTP server, when httpx and opentelemetry-instrumentation-httpx are
installed. Rounds alternate between the configurations so that drift on a
shared machine hits all alike; ratios and added microseconds are what matter.

"Without OpenTelemetry" is measured in the same process by taking
``opentelemetry`` out of ``sys.modules`` for the round, which is exactly what
the SDK looks at; "no provider" sets the API's provider slot back to unset."""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import time
import timeit
from collections.abc import Callable, Sequence
from typing import Any

from vessa_sdk import Client

try:
    import opentelemetry.trace as otel_trace
    from opentelemetry.sdk.trace import ReadableSpan, TracerProvider
    from opentelemetry.sdk.trace.export import SimpleSpanProcessor, SpanExporter, SpanExportResult
except ImportError:
    otel_trace = None  # type: ignore[assignment]

ROUNDS = 30
CALLS = 100


class _Drop(SpanExporter):  # type: ignore[misc]
    """Exports nowhere: the cost measured is the span's own."""

    def export(self, spans: Sequence[ReadableSpan]) -> SpanExportResult:
        return SpanExportResult.SUCCESS


def per_call_us(step: Callable[[], Any]) -> float:
    started = time.perf_counter()
    for _ in range(CALLS):
        step()
    return (time.perf_counter() - started) / CALLS * 1e6


class _Configs:
    """Switches the process between the three configurations."""

    def __init__(self) -> None:
        self.otel_module = sys.modules["opentelemetry"]
        self.provider = TracerProvider()
        self.provider.add_span_processor(SimpleSpanProcessor(_Drop()))

    def set(self, name: str) -> None:
        if name == "without OpenTelemetry":
            sys.modules.pop("opentelemetry", None)
            return
        sys.modules["opentelemetry"] = self.otel_module
        # The API's own slot: None reads as "no provider configured".
        otel_trace._TRACER_PROVIDER = self.provider if name == "provider + spans" else None


CONFIGS = ["without OpenTelemetry", "imported, no provider", "provider + spans"]


def alternate(configs: _Configs, names: list[str], step: Callable[[], Any]) -> dict[str, list[float]]:
    per: dict[str, list[float]] = {n: [] for n in names}
    for name in names:  # warm up each
        configs.set(name)
        per_call_us(step)
    for i in range(ROUNDS):
        order = names[i % len(names):] + names[:i % len(names)]
        for name in order:
            configs.set(name)
            per[name].append(per_call_us(step))
    return per


def report(title: str, per: dict[str, list[float]], base: str) -> None:
    print(f"{title} ({ROUNDS} rounds of {CALLS} calls; median, best):")
    for name, values in per.items():
        row = []
        for pick in (statistics.median, min):
            us, base_us = pick(values), pick(per[base])
            row.append(f"{us:8.1f} us/call ratio {us / base_us:.3f} added {us - base_us:+7.1f} us")
        print(f"  {name:24s} " + ";  ".join(row))


# Answers every GET with "ok", keeping the connection.
HTTP_SERVER = """
import http.server

class Quiet(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # the head and the body are two writes

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
print(server.server_address[1], flush=True)
server.serve_forever()
"""


def httpx_rows(configs: _Configs) -> None:
    try:
        import httpx
        from opentelemetry.instrumentation.httpx import HTTPXClientInstrumentor
    except ImportError:
        print("httpx instrumentation: httpx or opentelemetry-instrumentation-httpx not installed; rows skipped")
        return
    # A process of its own, so that the server does not compete for this
    # interpreter's lock.
    server = subprocess.Popen([sys.executable, "-c", HTTP_SERVER], stdout=subprocess.PIPE, text=True)
    try:
        assert server.stdout is not None
        url = f"http://127.0.0.1:{server.stdout.readline().strip()}/"
        plain = httpx.Client()
        traced = httpx.Client()
        HTTPXClientInstrumentor.instrument_client(traced)
        configs.set("provider + spans")
        per = {"httpx": [], "httpx instrumented": []}  # type: dict[str, list[float]]
        per_call_us(lambda: plain.get(url))
        per_call_us(lambda: traced.get(url))
        for i in range(ROUNDS):
            for name, client in (("httpx", plain), ("httpx instrumented", traced))[:: 1 if i % 2 else -1]:
                per[name].append(per_call_us(lambda c=client: c.get(url)))
        report("httpx GET to a local plain HTTP/1.1 server, provider + spans", per, "httpx")
    finally:
        server.terminate()
        server.wait(timeout=30)


def python_side(configs: _Configs) -> None:
    """The SDK's own tracing work of one call, without the network, which on
    a busy machine blurs differences of this size."""
    from vessa_sdk import _tracing

    n = 20000
    record = [("list_regions", 1, 2, "0" * 36, True)]

    def traced() -> None:
        answer = _tracing.start("list_regions", False, "127.0.0.1", 443, "3")
        if answer is not None and answer[1] is not None:
            _tracing.finish(answer[1], record, None)

    print(f"tracing work per call in Python, best of 5 x {n}:")
    for name in CONFIGS[1:]:
        configs.set(name)
        best = min(timeit.repeat(traced, number=n, repeat=5)) / n * 1e6
        print(f"  {name:24s} {best:8.1f} us")
    configs.set("without OpenTelemetry")
    probe = min(timeit.repeat(lambda: "opentelemetry" in sys.modules, number=n, repeat=5)) / n * 1e9
    print(f"  {'without OpenTelemetry':24s} {probe:8.1f} ns (the sys.modules look-up, from Python)")
    configs.set("provider + spans")


def main() -> int:
    if otel_trace is None:
        print("opentelemetry-sdk not installed: nothing to measure")
        return 0
    configs = _Configs()
    service = subprocess.Popen([sys.executable, "-m", "vessa_sdk.testing"], stdout=subprocess.PIPE, text=True)
    try:
        assert service.stdout is not None
        info = json.loads(service.stdout.readline())
        saved_ca = os.environ.get("SSL_CERT_FILE")
        os.environ["SSL_CERT_FILE"] = info["ca_file"]
        for transport, url in (("http/1.1", info["http_url"]), ("h3", info["https_url"])):
            client = Client(token=info["token"], base_url=url)
            report(f"regions_json over {transport}", alternate(configs, CONFIGS, client.regions_json),
                   "without OpenTelemetry")
    finally:
        service.terminate()
        service.wait(timeout=30)
        # The service's CA goes with it; httpx would still try to load it.
        if saved_ca is None:
            os.environ.pop("SSL_CERT_FILE", None)
        else:
            os.environ["SSL_CERT_FILE"] = saved_ca
    httpx_rows(configs)
    python_side(configs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
