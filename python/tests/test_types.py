"""The TypedDicts of vessa_sdk.types against the documents the methods
really return, and against a type checker."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

from vessa_sdk import Client, types
from vessa_sdk.testing import LocalService

ROOT = Path(__file__).resolve().parents[2]


def keys(cls: Any) -> frozenset[str]:
    return frozenset(cls.__required_keys__)


def test_every_document_has_exactly_the_typed_keys(any_client: Client, service: LocalService) -> None:
    vm = service.add_vm(name="box")
    branch = any_client.get(str(vm.id))
    fs = branch.fs()
    secrets = branch.secrets()
    secrets.set("K", "v")
    branch.exec_json(["echo", "hi"])
    documents: list[tuple[Any, Any]] = [
        (types.BranchDocument, json.loads(branch.get_json())),
        (types.RegionDocument, json.loads(branch.get_json())["region"]),
        (types.ExecDocument, json.loads(branch.exec_json(["true"]))),
        (types.FileWriteDocument, json.loads(fs.write_json("/tmp/a", "x"))),
        (types.FileReadDocument, json.loads(fs.read_json("/tmp/a"))),
        (types.CommitDocument, json.loads(branch.commit_json())),
    ]
    lists: list[tuple[Any, list[Any]]] = [
        (types.BranchDocument, json.loads(any_client.branches_json())),
        (types.RegionDocument, json.loads(any_client.regions_json())),
        (types.CommitDocument, json.loads(branch.log_json())),
        (types.LogEntryDocument, json.loads(branch.logs_json(10))),
        (types.FsEntryDocument, json.loads(fs.list_json("/tmp"))),
        (types.SecretDocument, json.loads(secrets.list_json())),
    ]
    documents.append((types.CommitDocument, json.loads(branch.pause_json())))  # stops the VM: last
    for cls, items in lists:
        assert items, cls
        documents += [(cls, item) for item in items]
    for cls, document in documents:
        assert set(document) == keys(cls), cls.__name__
    assert json.loads(branch.get_json())["status"] in types.VmStatus.__args__  # type: ignore[attr-defined]


def test_type_checker_accepts_the_example_and_catches_a_wrong_key(tmp_path: Path) -> None:
    pytest.importorskip("mypy")
    wrong = tmp_path / "wrong.py"
    wrong.write_text(
        "import json\n"
        "from vessa_sdk.types import BranchDocument\n"
        "info: BranchDocument = json.loads('{}')\n"
        "memory: str = info['memory_mib']\n"
        "print(info['stauts'])\n"
    )
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(ROOT / "examples" / "typed_documents.py"),
         str(wrong)],
        capture_output=True, text=True, timeout=600,
    )
    errors = [line for line in run.stdout.splitlines() if ": error:" in line]
    assert all(line.startswith(str(wrong)) for line in errors), run.stdout
    assert len(errors) == 2, run.stdout  # the int assigned to a str, and the misspelt key
