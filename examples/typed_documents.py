"""Reading the SDK's JSON documents with their types, so that a type checker
(`mypy --strict`) knows every key and its value's type.

Run it like quickstart.py: against the service with VESSA_TOKEN set, or with
VESSA_SERVER and SSL_CERT_FILE pointing at the local service.
"""

from __future__ import annotations

import json

from vessa_sdk import Client, NotFoundError
from vessa_sdk.types import (
    BranchDocument,
    CommitDocument,
    ExecDocument,
    FileWriteDocument,
    FsEntryDocument,
    RegionDocument,
)


def describe(vm: BranchDocument) -> str:
    region = vm["region"]
    where = region["slug"] if region is not None else "no region"
    return f'{vm["name"]} ({vm["status"]}, {vm["memory_mib"]} MiB, {where})'


def main() -> None:
    client = Client()
    regions: list[RegionDocument] = json.loads(client.regions_json())
    usable = [r["slug"] for r in regions if r["status"] == "available"]
    print("regions:", ", ".join(usable))

    vm = client.create("ubuntu-24.04", usable[0], name="typed")
    try:
        info: BranchDocument = json.loads(vm.get_json())
        print(describe(info))

        result: ExecDocument = json.loads(vm.exec_json(["echo", "hello"]))
        if result["exit_code"] != 0:
            print("failed:", result["stderr"])
        print(result["stdout"], end="")

        fs = vm.fs()
        written: FileWriteDocument = json.loads(fs.write_json("/tmp/note", "typed\n"))
        entries: list[FsEntryDocument] = json.loads(fs.list_json("/tmp"))
        sizes = {e["name"]: e["size"] for e in entries if not e["is_dir"]}
        print(f'wrote {written["bytes_written"]} bytes; /tmp holds {sizes}')

        snapshot: CommitDocument = json.loads(vm.commit_json())
        print("snapshot", snapshot["id"], "of", snapshot["branch_id"])
    finally:
        try:
            vm.delete()
        except NotFoundError:
            pass


if __name__ == "__main__":
    main()
