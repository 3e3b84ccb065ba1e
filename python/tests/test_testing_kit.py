"""What users of vessa_sdk.testing copy: the module's example, the example
test file and the README that shows it, the ready client fixtures, scripts
named as the SDK names its methods, and the import without the extra."""

from __future__ import annotations

import asyncio
import doctest
import re
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Any, Callable

import pytest

import vessa_sdk.testing
from vessa_sdk import Branch, Client, ServerError, _vessa_aio, _vessa_sdk
from vessa_sdk.aio import AsyncClient
from vessa_sdk.testing import LocalService
from vessa_sdk.testing.handlers import HANDLERS
from vessa_sdk.testing.pytest_plugin import async_vessa_client, vessa_client
from vessa_sdk.testing.sdk_methods import SDK_METHODS, WIRE_METHODS, wire_method

__all__ = ["async_vessa_client", "vessa_client"]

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


def test_async_vessa_client_fixture(async_vessa_client: AsyncClient, service: LocalService) -> None:
    vm = service.add_vm(name="box")
    text = asyncio.run(async_vessa_client.get(vm.sdk_id).get_json())
    assert '"name":"box"' in text
    assert service.received[-1].protocol == "h3"


# --- scripts by the SDK's names -------------------------------------------------------

# Each method of the SDK that calls the service, as a test calls it.
CALLS: dict[tuple[str, str], Callable[[Client, Branch], Any]] = {
    ("Client", "create"): lambda c, b: c.create("ubuntu-24.04", "local-1", wait_until_ready=False),
    ("Client", "branches_json"): lambda c, b: c.branches_json(),
    ("Client", "regions_json"): lambda c, b: c.regions_json(),
    ("Branch", "get_json"): lambda c, b: b.get_json(),
    ("Branch", "delete"): lambda c, b: b.delete(),
    ("Branch", "pause_json"): lambda c, b: b.pause_json(),
    ("Branch", "commit_json"): lambda c, b: b.commit_json(),
    ("Branch", "exec_json"): lambda c, b: b.exec_json(["true"]),
    ("Branch", "log_json"): lambda c, b: b.log_json(),
    ("Branch", "logs_json"): lambda c, b: b.logs_json(10),
    ("Branch", "wait_until_ready"): lambda c, b: b.wait_until_ready(),
    ("FsHandle", "read_json"): lambda c, b: (b.fs().write_json("/tmp/r", "x"), b.fs().read_json("/tmp/r")),
    ("FsHandle", "write_json"): lambda c, b: b.fs().write_json("/tmp/a", "x"),
    ("FsHandle", "list_json"): lambda c, b: b.fs().list_json("/"),
    ("SecretsHandle", "set"): lambda c, b: b.secrets().set("K", "v"),
    ("SecretsHandle", "delete"): lambda c, b: b.secrets().delete("K"),
    ("SecretsHandle", "list_json"): lambda c, b: b.secrets().list_json(),
    ("Client", "branches"): lambda c, b: c.branches(),
    ("Client", "regions"): lambda c, b: c.regions(),
    ("Branch", "info"): lambda c, b: b.info(),
    ("Branch", "pause"): lambda c, b: b.pause(),
    ("Branch", "commit"): lambda c, b: b.commit(),
    ("Branch", "exec"): lambda c, b: b.exec(["true"]),
    ("Branch", "log"): lambda c, b: b.log(),
    ("Branch", "logs"): lambda c, b: b.logs(10),
    ("FsHandle", "read"): lambda c, b: (b.fs().write("/tmp/r", "x"), b.fs().read("/tmp/r")),
    ("FsHandle", "write"): lambda c, b: b.fs().write("/tmp/a", "x"),
    ("FsHandle", "list"): lambda c, b: b.fs().list("/"),
    ("SecretsHandle", "list"): lambda c, b: b.secrets().list(),
}
SENDS_NOTHING = {("Client", "base_url"), ("Client", "get"), ("Client", "with_options"), ("Client", "close"),
                 ("Branch", "fs"), ("Branch", "secrets")}


@pytest.mark.parametrize("module", [_vessa_sdk, _vessa_aio])
def test_the_name_table_covers_every_native_method(module: Any) -> None:
    # A method added to the extension without a table entry fails here.
    native = {(cls, name) for cls in ("Client", "Branch", "FsHandle", "SecretsHandle")
              for name in vars(getattr(module, cls)) if not name.startswith("_") and name != "id"}
    assert native - SENDS_NOTHING <= set(SDK_METHODS)
    assert set(CALLS) == native - SENDS_NOTHING
    assert WIRE_METHODS == set(HANDLERS)


@pytest.mark.parametrize("qualified", list(CALLS), ids=[".".join(k) for k in CALLS])
def test_a_script_named_by_the_sdk_answers_that_call(vessa_client: Client, service: LocalService,
                                                     qualified: tuple[str, str]) -> None:
    branch = vessa_client.get(service.add_vm().sdk_id)
    cls, method = qualified
    unique = sum(m == method for _, m in SDK_METHODS) == 1
    script = service.script(method if unique else f"{cls}.{method}", status=503, body=b"busy")
    assert script.method == SDK_METHODS[qualified]
    with pytest.raises(ServerError):
        CALLS[qualified](vessa_client, branch)
    assert service.received[-1].rpc_method == SDK_METHODS[qualified]
    CALLS[qualified](vessa_client, branch)  # `times` is 1 by default


@pytest.mark.parametrize(("name", "wire"), [
    ("exec", "exec_vm"),  # the object methods' plain names, before those methods exist
    ("info", "get_vm"),
    ("FsHandle.list", "vm_fs_list"),
    ("AsyncBranch.delete", "delete_vm"),
    ("exec_vm", "exec_vm"),
    ("*", "*"),
])
def test_script_names(service: LocalService, name: str, wire: str) -> None:
    assert service.script(name).method == wire


@pytest.mark.parametrize(("name", "message"), [
    ("exec_jsn", "unknown method 'exec_jsn'; valid names: branches, branches_json, commit, "),
    ("Branch.list", "unknown method 'Branch.list'; valid names: "),
    ("delete", "method 'delete' is ambiguous: use 'Branch.delete' (delete_vm) or "
               "'SecretsHandle.delete' (delete_vm_secret)"),
])
def test_unknown_script_names_fail_at_once(service: LocalService, name: str, message: str) -> None:
    with pytest.raises(ValueError) as info:
        service.script(name)
    assert str(info.value).startswith(message)
    assert service.core.book.scripts == []


def test_the_readme_names_the_methods_as_scripts_take_them() -> None:
    readme = (ROOT / "python" / "vessa_sdk" / "testing" / "README.md").read_text()
    rows = re.findall(r"^\| (`[^|]*) \| `(\w+)` \|$", readme, re.M)
    assert {wire for _, wire in rows} == WIRE_METHODS
    for names, wire in rows:
        for name in re.findall(r"`([\w.]+)`", names):
            assert wire_method(name) == wire, name


def test_script_times_none_keeps_answering(vessa_client: Client, service: LocalService) -> None:
    branch = vessa_client.get(service.add_vm().sdk_id)
    service.script("get_json", times=None, status=503)
    for _ in range(3):
        with pytest.raises(ServerError):
            branch.get_json()
    service.clear_scripts()
    branch.get_json()


# --- the import without the extra ------------------------------------------------------

@pytest.mark.parametrize("missing", ["cbor2", "aioquic"])
def test_import_without_the_extra_says_how_to_install_it(missing: str) -> None:
    code = textwrap.dedent(f"""
        import sys
        sys.modules[{missing!r}] = None  # as if not installed
        try:
            import vessa_sdk.testing
        except ImportError as e:
            print(type(e).__name__, e.name, "|", e)
    """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(f"ImportError {missing} | ")
    assert "pip install 'vessa-sdk[testing]'" in run.stdout
