"""Process life: calls still waiting when the interpreter exits, Ctrl-C (or
any signal handler that raises) during a call, and fork."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings
from collections.abc import Callable, Iterator
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from types import FrameType

import pytest

from support import TRANSPORTS, make_client
from vessa_sdk import Client
from vessa_sdk.testing import LocalService

# --- exit with calls in flight --------------------------------------------------

# Daemon threads wait for replies that arrive while the interpreter is
# finalising. The object whose finaliser sleeps keeps the interpreter in that
# state (with the lock free) until the replies are in, so that every run
# exercises the path; it lives in a module of its own because the daemon
# threads' frames keep __main__'s globals alive.
EXIT_SCRIPT = textwrap.dedent("""
    import sys, threading, time, types
    from vessa_sdk import Client

    url, token, calls, main_wait, teardown = sys.argv[1:6]
    client = Client(token=token, base_url=url)

    def call() -> None:
        try:
            client.regions_json()
        except BaseException:
            pass

    for _ in range(int(calls)):
        threading.Thread(target=call, daemon=True).start()

    class SlowTeardown:
        def __del__(self) -> None:
            time.sleep(float(teardown))

    holder = types.ModuleType("holder")
    sys.modules["holder"] = holder
    holder.keep = SlowTeardown()  # type: ignore[attr-defined]
    del holder
    time.sleep(float(main_wait))
""")


def run_exit_script(path: Path, url: str, token: str, calls: int, main_wait: float,
                    teardown: float) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-X", "dev", str(path), url, token, str(calls), str(main_wait), str(teardown)],
        capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_replies_arriving_during_finalisation_are_dropped(
        service: LocalService, tmp_path: Path, transport: str) -> None:
    script = tmp_path / "exit_in_flight.py"
    script.write_text(EXIT_SCRIPT)
    service.script("list_regions", times=None, delay=0.5)
    url = service.https_url if transport == "h3" else service.http_url
    done = run_exit_script(script, url, service.token, calls=4, main_wait=0.1, teardown=1.5)
    assert done.returncode == 0, done.stderr
    assert "Fatal" not in done.stderr and "terminate" not in done.stderr, done.stderr


@pytest.mark.slow
@pytest.mark.parametrize("transport", TRANSPORTS)
def test_exit_with_calls_in_flight_50_times(service: LocalService, tmp_path: Path, transport: str) -> None:
    script = tmp_path / "exit_in_flight.py"
    script.write_text(EXIT_SCRIPT)
    # Replies land before, during and after finalisation across the runs.
    service.script("list_regions", times=None, delay=0.15)
    url = service.https_url if transport == "h3" else service.http_url

    def one(run: int) -> subprocess.CompletedProcess[str]:
        return run_exit_script(script, url, service.token, calls=3, main_wait=0.02 * (run % 10),
                               teardown=0.05 * (run % 4))

    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(one, range(50)))
    failed = [(i, r.returncode, r.stderr[-400:]) for i, r in enumerate(results) if r.returncode != 0]
    assert failed == []


# --- interrupting a call ----------------------------------------------------------


class Interrupted(Exception):
    pass


@pytest.fixture
def raising_sigint() -> Iterator[list[int]]:
    """SIGINT raises Interrupted in the main thread; yields the signals seen."""
    seen: list[int] = []

    def handler(signum: int, frame: FrameType | None) -> None:
        seen.append(signum)
        raise Interrupted()

    previous = signal.signal(signal.SIGINT, handler)
    try:
        yield seen
    finally:
        signal.signal(signal.SIGINT, previous)


def interrupt_main_after(seconds: float, signum: int = signal.SIGINT) -> threading.Timer:
    timer = threading.Timer(seconds, signal.pthread_kill, (threading.main_thread().ident, signum))
    timer.start()
    return timer


def call_interrupted(call: Callable[[], object]) -> float:
    """Runs `call`, interrupted after 0.3 s; returns how long it took to end."""
    start = time.monotonic()
    timer = interrupt_main_after(0.3)
    try:
        with pytest.raises(Interrupted):
            call()
    finally:
        timer.cancel()
    return time.monotonic() - start


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("stall", [{"delay": 20.0}, {"hang": True}, {"trickle": 5.0}],
                         ids=["slow-head", "no-answer", "slow-body"])
def test_signal_handler_interrupts_a_waiting_call(
        service: LocalService, raising_sigint: list[int], transport: str, stall: dict[str, object]) -> None:
    client = make_client(service, transport)
    client.regions_json()  # connected
    service.script("list_regions", times=1, **stall)  # type: ignore[arg-type]
    # Generous: the stalled reply would take 20 s or more.
    assert call_interrupted(client.regions_json) < 10
    assert raising_sigint == [signal.SIGINT]
    # Cancelled, not retried; and the Client goes on working.
    assert len(service.calls("list_regions")) == 2
    assert client.regions_json()
    assert len(service.calls("list_regions")) == 3


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_signal_handler_interrupts_waiting_for_a_vm(
        service: LocalService, raising_sigint: list[int], transport: str) -> None:
    client = make_client(service, transport)
    service.set_schedule([("creating", None)])  # never runs
    assert call_interrupted(lambda: client.create("ubuntu-24.04", "local-1")) < 10
    polls = len(service.calls("get_vm"))
    time.sleep(1.5)  # longer than the polling interval
    assert len(service.calls("get_vm")) == polls
    assert client.regions_json()


def test_keyboard_interrupt_by_default(service: LocalService) -> None:
    client = make_client(service)
    service.script("list_regions", times=1, delay=20.0)
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = interrupt_main_after(0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            client.regions_json()
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)


def test_handler_that_does_not_raise_leaves_the_call_alone(service: LocalService) -> None:
    client = make_client(service)
    seen: list[int] = []
    previous = signal.signal(signal.SIGUSR1, lambda signum, frame: seen.append(signum))
    service.script("list_regions", times=1, delay=0.6)
    timer = interrupt_main_after(0.2, signal.SIGUSR1)
    try:
        assert client.regions_json()
    finally:
        timer.cancel()
        signal.signal(signal.SIGUSR1, previous)
    assert seen == [signal.SIGUSR1]  # ran while the call waited
    assert len(service.calls("list_regions")) == 1


# --- Ctrl-C while the server's name is looked up ------------------------------------

# Runs in a user and network namespace of its own, whose resolv.conf names a
# server on its loopback that this script plays: it answers every query,
# with "no such name", only `answer_after` seconds after the first one. The
# lookup blocks until then, whatever the caller is interrupted with.
SLOW_DNS_SCRIPT = textwrap.dedent("""
    import logging, resource, signal, socket, sys, threading, time
    from vessa_sdk import Client

    url, quiet, answer_after = sys.argv[1], sys.argv[2] == "1", float(sys.argv[3])
    if quiet:  # no lookup of its own for the log: the transport's is the one interrupted
        logging.getLogger("vessa_sdk").setLevel(logging.ERROR)
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    dns.bind(("127.0.0.1", 53))
    answered = threading.Event()

    def answer_late() -> None:
        queries, first = [], None
        dns.settimeout(0.05)
        while first is None or time.monotonic() < first + answer_after:
            try:
                queries.append(dns.recvfrom(512))
                first = first or time.monotonic()
            except TimeoutError:
                pass
        for query, peer in queries:
            end = 12
            while query[end]:
                end += query[end] + 1
            end += 5  # the root label, type and class
            dns.sendto(query[:2] + bytes([0x81, 0x83]) + query[4:6] + bytes(6) + query[12:end], peer)
        answered.set()

    threading.Thread(target=answer_late, daemon=True).start()
    client = Client(token="t", base_url=url)
    timer = threading.Timer(0.3, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT))
    start, cpu = time.monotonic(), time.process_time()
    timer.start()
    try:
        client.regions_json()
        sys.exit("the call was not interrupted")
    except KeyboardInterrupt:
        print(f"interrupted after {time.monotonic() - start:.2f} s, {time.process_time() - cpu:.2f} s of CPU")
    # The resolver's late answer meets a call that is gone.
    answered.wait(30)
    time.sleep(0.3)
    print("done")
""")


def namespaces_available() -> bool:
    try:
        return subprocess.run(["unshare", "-rnm", "true"], capture_output=True, timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


@pytest.mark.skipif(not namespaces_available(), reason="needs unprivileged user and network namespaces")
@pytest.mark.parametrize("quiet", [False, True], ids=["log-lookup", "transport-lookup"])
@pytest.mark.parametrize("url", ["http://vessa.test:8080", "https://vessa.test:8443"], ids=["h1", "h3"])
def test_ctrl_c_while_the_name_is_looked_up(tmp_path: Path, url: str, quiet: bool) -> None:
    script = tmp_path / "slow_dns.py"
    script.write_text(SLOW_DNS_SCRIPT)
    resolv = tmp_path / "resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n")
    shell = (f"ip link set lo up && mount --bind {resolv} /etc/resolv.conf && "
             f"exec {sys.executable} {script} {url} {int(quiet)} 5")
    run = subprocess.run(["unshare", "-rnm", "sh", "-c", shell], capture_output=True, text=True, timeout=120,
                         env={**os.environ, "VESSA_ALLOW_INSECURE_HTTP": "1"})
    assert run.returncode == 0, run.stdout + run.stderr
    [line] = [x for x in run.stdout.splitlines() if x.startswith("interrupted")]
    waited, cpu = float(line.split()[2]), float(line.split()[4])
    # Generous: the lookup itself takes five seconds, and spinning burns them.
    assert waited < 3 and cpu < 1, line
    assert run.stdout.rstrip().endswith("done")


# --- fork -------------------------------------------------------------------------

FORK_TEXT = "this Client was created in another process; create a new Client after fork"


def in_child(body: Callable[[], int]) -> int:
    """Runs `body` in a forked child; returns its exit status (never hangs)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork of a threaded process
        pid = os.fork()
    if pid == 0:
        code = 99
        try:
            code = body()
        finally:
            os._exit(code)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    raise AssertionError("the child hung")


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_objects_from_before_fork_refuse_at_once(service: LocalService, transport: str) -> None:
    client = make_client(service, transport)
    vm_id = service.add_vm(name="box").id
    branch = client.get(str(vm_id))
    branch.get_json()  # the parent's runtime and connection are in use
    spare = [make_client(service, transport), client.get(str(vm_id))]

    def child() -> int:
        uses: list[Callable[[], object]] = [
            client.regions_json, branch.get_json, branch.fs, lambda: client.get(str(vm_id)),
            lambda: branch.secrets().list_json(),
        ]
        for use in uses:
            try:
                use()
                return 1
            except RuntimeError as e:
                if str(e) != FORK_TEXT:
                    return 2
        fresh = Client(token=service.token, base_url=client.base_url())
        if not fresh.regions_json():
            return 3
        # Dropping inherited objects must not wait for the parent's threads.
        spare.clear()
        return 0

    assert in_child(child) == 0
    assert client.regions_json()  # the parent is unaffected


# Threads call, and log at DEBUG, while the main thread forks children that
# each make a Client, call once and exit normally (atexit included): a lock
# a parent thread held at the fork would hang the child for good.
FORK_WHILE_LOGGING_SCRIPT = textwrap.dedent("""
    import logging, os, sys, threading, time, warnings
    from vessa_sdk import Client

    url, token, children = sys.argv[1], sys.argv[2], int(sys.argv[3])
    class Count(logging.Handler):  # no stream: its buffer's lock is no concern of ours
        def emit(self, record):
            self.seen = getattr(self, "seen", 0) + 1

    logging.basicConfig(level=logging.DEBUG, handlers=[Count()])
    client = Client(token=token, base_url=url)
    stop = threading.Event()

    def busy() -> None:
        while not stop.is_set():
            client.regions_json()

    threads = [threading.Thread(target=busy) for _ in range(4)]
    for t in threads:
        t.start()
    warnings.simplefilter("ignore", DeprecationWarning)  # fork of a threaded process
    pids = []
    for _ in range(children):
        time.sleep(0.01)
        pid = os.fork()
        if pid == 0:
            ok = Client(token=token, base_url=url).regions_json()
            sys.exit(0 if ok else 3)  # a normal exit, atexit handlers and all
        pids.append(pid)
    stop.set()
    for t in threads:
        t.join()
    deadline, hung, failed = time.monotonic() + 30, 0, 0
    for pid in pids:
        while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.02)
        if done[0] == 0:
            hung += 1
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        elif os.waitstatus_to_exitcode(done[1]) != 0:
            failed += 1
    print(f"hung {hung} failed {failed}")
""")


# gcc 12's ASan allocator takes none of its locks around fork(): a child
# forked while another thread is inside that allocator hangs in its first
# allocation (seen in the child's stack), whatever the module does.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the ASan runtime's allocator is not fork-safe")
def test_children_forked_while_threads_call_and_log_exit(service: LocalService, tmp_path: Path) -> None:
    script = tmp_path / "fork_while_logging.py"
    script.write_text(FORK_WHILE_LOGGING_SCRIPT)
    run = subprocess.run([sys.executable, str(script), service.http_url, service.token, "60"],
                         capture_output=True, text=True, timeout=180)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.strip() == "hung 0 failed 0", run.stderr[-2000:]
