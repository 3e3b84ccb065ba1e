"""Transport faults visible from Python: a call that may have reached the
service is never sent again."""

from __future__ import annotations

import pytest

from support import make_client
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.records import VmRecord


def test_http1_call_dropped_on_a_reused_connection_is_not_sent_again(
        service: LocalService, vm: VmRecord) -> None:
    client = make_client(service, "http")
    branch = client.get(str(vm.id))  # leaves a kept-alive connection to reuse
    service.script("exec_vm", times=1, reset=0x10C)  # read, then the connection is dropped
    with pytest.raises(RuntimeError):
        branch.exec_json(["touch", "/tmp/once"])
    assert len(service.calls("exec_vm")) == 1
    # The client recovers on a new connection.
    assert client.get(str(vm.id)).id == str(vm.id)
