"""The call benchmark's own tools, which otherwise run only under ./dev bench
(it needs Go): its aioquic peer, its pure-Python list pipeline, its fresh-process
probe and its reading of strace's summary, each checked against the local
service or a real output."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

from vessa_sdk import Client
from vessa_sdk.testing import LocalService

BENCHMARKS = Path(__file__).resolve().parents[2] / "benchmarks"
sys.path.insert(0, str(BENCHMARKS))

from h3bench import first_answer, pipeline  # noqa: E402
from h3bench.syscalls import parse_summary  # noqa: E402

# strace -f -c output: rows with and without an errors column, then the total.
STRACE_SUMMARY = """\
% time     seconds  usecs/call     calls    errors syscall
------ ----------- ----------- --------- --------- ----------------
 41.20    0.000412          10        40         3 futex
 30.00    0.000300           7        41           epoll_wait
  0.00    0.000000           0         2         2 access
------ ----------- ----------- --------- --------- ----------------
100.00    0.000712           8        83         5 total
"""


def test_strace_summary_counts_each_call_and_leaves_out_the_total() -> None:
    assert parse_summary(STRACE_SUMMARY) == {"futex": 40, "epoll_wait": 41, "access": 2}


def test_aioquic_peer_completes_every_request(local_service: LocalService) -> None:
    run = subprocess.run(
        [sys.executable, str(BENCHMARKS / "peers" / "aioquic_client.py"),
         "-url", local_service.https_url + "/rpc", "-ca", local_service.ca_file,
         "-token", local_service.token or "", "-n", "12", "-c", "4"],
        capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)
    assert (result["n"], result["c"], result["errors"]) == (12, 4, 0)


def test_list_pipeline_gives_the_clients_text(service: LocalService, client: Client) -> None:
    """The pure-Python side of the list comparison must do the same work."""
    service.add_vm(name="plain")
    service.add_vm(name="with-v4", ipv4=True)
    service.add_vm(name="broken", region=None, status="failed", failure_reason="no capacity")
    body = service.client().call("list_vms", [None]).body
    assert pipeline.branches_json(body) == client.branches_json()


def test_fresh_process_probe_times_each_part(service: LocalService) -> None:
    vm = service.add_vm(name="first")
    result = first_answer.measure(service.https_url, service.token or "", str(vm.id), Path(service.ca_file),
                                  None, runs=2)
    for part in first_answer.PARTS:
        assert len(result.parts[part]) == 2 and all(t > 0 for t in result.parts[part]), part
    assert len(result.ours_process) == len(result.bare_interpreter) == 2 and result.quic_go_process == []
