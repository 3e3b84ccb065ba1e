"""What users of vessa_sdk.testing copy: the module's example, the example
test file and the README that shows it, and the ready `vessa_client` fixture."""

from __future__ import annotations

import doctest
import subprocess
import sys
from pathlib import Path

import pytest

import vessa_sdk.testing
from vessa_sdk import Client
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.pytest_plugin import vessa_client

__all__ = ["vessa_client"]

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "test_with_local_service.py"


def test_module_example_runs(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)  # the example sets it; restored afterwards
    result = doctest.testmod(vessa_sdk.testing, raise_on_error=False, report=True)
    assert result.attempted > 0 and result.failed == 0


def test_example_test_file_passes_and_is_in_the_readme(tmp_path: Path) -> None:
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(EXAMPLE)],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert "2 passed" in run.stdout
    assert EXAMPLE.read_text() in (ROOT / "README.md").read_text()


def test_vessa_client_fixture(vessa_client: Client, service: LocalService) -> None:
    vm = service.add_vm(name="box")
    assert isinstance(vm.sdk_id, str)
    assert vessa_client.get(vm.sdk_id).id == vm.sdk_id
    assert service.received == []
    assert '"name":"box"' in vessa_client.get(vm.sdk_id).get_json()
    assert service.received[-1].protocol == "h3"
