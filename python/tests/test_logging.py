"""The SDK's log events in Python's `logging`: names, levels, fields, the
cached levels following configuration changes, threads and interpreter exit."""

from __future__ import annotations

import logging
import os
import subprocess
import sys
import textwrap
import threading
import time
from collections.abc import Iterator

import pytest

import vessa_sdk.errors
from vessa_sdk import Client
from vessa_sdk.testing import LocalService


def sdk_records(caplog: pytest.LogCaptureFixture, name: str = "vessa_sdk.client") -> list[logging.LogRecord]:
    return [r for r in caplog.records if r.name == name]


def test_progress_reports_of_a_slow_call(any_client: Client, service: LocalService,
                                         caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.INFO, logger="vessa_sdk")
    service.script("list_regions", times=1, delay=5.0)
    any_client.regions_json()
    # Delivered before the call returned: no waiting needed.
    waiting = [r for r in sdk_records(caplog) if r.getMessage().startswith("Waiting for ")]
    assert len(waiting) >= 2, [r.getMessage() for r in sdk_records(caplog)]
    for record in waiting:
        assert record.levelno == logging.INFO
        assert record.getMessage().startswith("Waiting for list regions (")
        assert record.getMessage().endswith("s)")
        # Fields of the enclosing "rpc" span travel along.
        assert record.vessa_span == "rpc"  # type: ignore[attr-defined]
        assert record.method == "list_regions"  # type: ignore[attr-defined]
        assert "token" not in record.__dict__ and not any("token" in k for k in record.vessa_fields)  # type: ignore[attr-defined]
    # Every record of the call, the progress reports included, names the request it sent.
    [request] = [r for r in service.received if r.rpc_method == "list_regions"]
    assert {getattr(r, "request_id", None) for r in sdk_records(caplog)} == {request.header("x-request-id")}


def test_configuration_warning(monkeypatch: pytest.MonkeyPatch, caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.WARNING, logger="vessa_sdk")
    monkeypatch.setenv("VESSA_WORKTREE_AUTO_CLEANUP", "maybe")
    Client(token="t", base_url="http://127.0.0.1:9")
    [record] = sdk_records(caplog, "vessa_sdk.config")
    assert record.levelno == logging.WARNING
    assert record.getMessage() == "invalid boolean value (expected 1/0, true/false, yes/no), ignoring"
    assert (record.var, record.value) == ("VESSA_WORKTREE_AUTO_CLEANUP", "maybe")  # type: ignore[attr-defined]


def test_logging_imported_after_the_sdk(service: LocalService) -> None:
    # The bridge attaches at the first Client or call after the program
    # imports `logging`, not at the SDK's import.
    code = textwrap.dedent(
        f"""
        import sys
        import vessa_sdk
        assert "logging" not in sys.modules and "vessa_sdk._log_bridge" not in sys.modules
        client = vessa_sdk.Client(token={service.token!r}, base_url={service.http_url!r})
        import logging
        logging.basicConfig(level=logging.DEBUG, stream=sys.stdout, format="%(name)s %(message)s")
        client.regions_json()
        vessa_sdk.Client(token="t", base_url="http://127.0.0.1:9")
        """
    )
    env = {**os.environ, "VESSA_WORKTREE_AUTO_CLEANUP": "maybe"}
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert "vessa_sdk.client sent vessa RPC request" in lines, lines
    # The first Client's warning came before `logging` existed.
    warning = "vessa_sdk.config invalid boolean value (expected 1/0, true/false, yes/no), ignoring"
    assert lines.count(warning) == 1, lines


def test_levels_follow_configuration_changes(any_client: Client, service: LocalService,
                                             caplog: pytest.LogCaptureFixture) -> None:
    logger = logging.getLogger("vessa_sdk.client")
    caplog.set_level(logging.WARNING, logger="vessa_sdk")
    caplog.handler.setLevel(logging.NOTSET)  # the loggers alone decide
    any_client.regions_json()
    assert sdk_records(caplog) == []

    logger.setLevel(logging.DEBUG)  # a child more verbose than its parent
    try:
        any_client.regions_json()
        sent = [r for r in sdk_records(caplog) if r.getMessage() == "sent vessa RPC request"]
        assert len(sent) == 1 and sent[0].levelno == logging.DEBUG
        assert sent[0].request_id == service.received[-1].header("x-request-id")  # type: ignore[attr-defined]

        caplog.clear()
        logging.disable(logging.CRITICAL)  # global switch, also noticed
        any_client.regions_json()
        assert sdk_records(caplog) == []
    finally:
        logging.disable(logging.NOTSET)
        logger.setLevel(logging.NOTSET)
    caplog.clear()
    any_client.regions_json()
    assert sdk_records(caplog) == []


def test_many_threads_logging_while_waiting(service: LocalService, caplog: pytest.LogCaptureFixture) -> None:
    # Events come from waiting threads and the runtime's standby worker while other
    # threads hold the interpreter lock and log themselves.
    caplog.set_level(logging.DEBUG, logger="vessa_sdk")
    client = Client(token=service.token, base_url=service.http_url)
    own = logging.getLogger("vessa_sdk.test")
    errors: list[BaseException] = []

    def work() -> None:
        try:
            for _ in range(10):
                client.regions_json()
                own.debug("between calls")
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads) and errors == []
    sent = [r for r in sdk_records(caplog) if r.getMessage() == "sent vessa RPC request"]
    assert len(sent) == 40


def test_exit_while_a_call_logs(service: LocalService) -> None:
    # A daemon thread is still waiting, and reporting progress, when the
    # interpreter exits: the exit must neither hang nor crash.
    code = textwrap.dedent(
        f"""
        import logging, sys, threading
        from vessa_sdk import Client

        reported = threading.Event()

        class Seen(logging.Handler):
            def emit(self, record):
                print(record.name, record.getMessage(), flush=True)
                if record.getMessage().startswith("Waiting for"):
                    reported.set()

        logging.getLogger("vessa_sdk").addHandler(Seen())
        logging.getLogger("vessa_sdk").setLevel(logging.INFO)
        client = Client(token={service.token!r}, base_url={service.http_url!r})
        threading.Thread(target=client.regions_json, daemon=True).start()
        reported.wait(60)
        """
    )
    service.script("list_regions", times=1, hang=True)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=90)
    assert run.returncode == 0, run.stderr
    assert "vessa_sdk.client Waiting for list regions (2." in run.stdout, run.stdout


@pytest.fixture
def vessa_logger() -> Iterator[logging.Logger]:
    """The package's top logger at DEBUG; handlers added to it or below go afterwards."""
    loggers = [logging.getLogger("vessa_sdk"), logging.getLogger("vessa_sdk.client")]
    before = [list(lg.handlers) for lg in loggers]
    loggers[0].setLevel(logging.DEBUG)
    try:
        yield loggers[0]
    finally:
        loggers[0].setLevel(logging.NOTSET)
        for lg, handlers in zip(loggers, before):
            lg.handlers[:] = handlers


class Kept(logging.Handler):
    def __init__(self) -> None:
        super().__init__()
        self.records: list[logging.LogRecord] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.records.append(record)


def test_a_raising_handler_costs_only_its_own_delivery(any_client: Client, vessa_logger: logging.Logger) -> None:
    class RaisesOnDebug(logging.Handler):
        def __init__(self) -> None:
            super().__init__()
            self.failed: list[str] = []

        def emit(self, record: logging.LogRecord) -> None:
            if record.levelno == logging.DEBUG:
                raise RuntimeError("a broken handler")

        def handleError(self, record: logging.LogRecord) -> None:  # noqa: N802 - logging's name
            self.failed.append(record.getMessage())

    raising, beside, above = RaisesOnDebug(), Kept(), Kept()
    # One handler beside it on the same logger, one up the hierarchy.
    logging.getLogger("vessa_sdk.client").handlers[:0] = [raising, beside]
    vessa_logger.addHandler(above)
    for _ in range(3):
        any_client.regions_json()
    messages = [r.getMessage() for r in beside.records]
    assert messages.count("sent vessa RPC request") == 3, messages
    assert raising.failed == [r.getMessage() for r in beside.records if r.levelno == logging.DEBUG]
    # The local service logs under the package too; the client's records are the same.
    assert beside.records == [r for r in above.records if r.name == "vessa_sdk.client"]


def test_each_call_hands_over_only_its_own_records(service: LocalService, vessa_logger: logging.Logger) -> None:
    # Threads make calls of different methods, so that each record (whose
    # "method" field comes from its call's span) tells whose it is. A slow
    # handler keeps records waiting; yet a thread only ever hands over its
    # own, and has them all by the time each call returns.
    client = Client(token=service.token, base_url=service.http_url)
    vm = service.add_vm(name="box").id
    branch = client.get(str(vm))
    calls = {"list_regions": client.regions_json, "get_vm": branch.get_json,
             "list_vm_secrets": lambda: branch.secrets().list_json()}
    handed: list[tuple[str, str, threading.Thread]] = []

    class Slow(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            handed.append((getattr(record, "method", ""), record.getMessage(), threading.current_thread()))
            time.sleep(0.005)

    vessa_logger.addHandler(Slow())
    owners: dict[str, threading.Thread] = {}
    missing: list[str] = []

    def work(method: str) -> None:
        owners[method] = threading.current_thread()
        for i in range(10):
            calls[method]()
            sent = [h for h in handed if h[0] == method and h[1] == "sent vessa RPC request"]
            if len(sent) < i + 1:
                missing.append(f"{method} call {i}")

    threads = [threading.Thread(target=work, args=(m,)) for m in calls]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads) and missing == []
    callers = set(owners.values())
    misdelivered = [(m, text, th.name) for m, text, th in handed if m in owners and th in callers and th is not owners[m]]
    assert misdelivered == []


@pytest.mark.parametrize(
    ("script", "cls", "level"),
    [
        ({"status": 404, "body": b"gone"}, "NotFoundError", logging.WARNING),
        ({"status": 503}, "ServerError", logging.WARNING),
        ({"reset": 267}, "TransportError", logging.ERROR),
    ],
    ids=["refused", "server-error", "reset"],
)
def test_a_failed_call_logs_one_record_with_its_class_text_and_request(
        any_client: Client, service: LocalService, caplog: pytest.LogCaptureFixture,
        script: dict[str, object], cls: str, level: int) -> None:
    caplog.set_level(logging.DEBUG, logger="vessa_sdk")
    service.script("list_regions", **script)  # type: ignore[arg-type]
    with pytest.raises(Exception) as caught:
        any_client.regions_json()
    failures = [r for r in sdk_records(caplog) if r.levelno >= logging.WARNING]
    assert len(failures) == 1, [r.getMessage() for r in failures]
    [record] = failures
    error = caught.value
    assert isinstance(error, getattr(vessa_sdk.errors, cls))
    assert (record.levelno, record.getMessage()) == (level, f"{type(error).__name__}: {error}")
    assert record.request_id == error.request_id  # type: ignore[attr-defined]
    # The records before it belong to the same call.
    assert {getattr(r, "request_id", None) for r in sdk_records(caplog)} == {error.request_id}
