"""A tour of the vessa SDK: create a VM, run a command, use its files and
secrets, snapshot it, stop it and delete it.

Run it against the service with VESSA_TOKEN set (and VESSA_SERVER for another
endpoint), or against the local service with `./dev demo`.
"""

from __future__ import annotations

import json
import time
from typing import Any

from vessa_sdk import Client


def show(title: str, value: Any) -> None:
    print(f"\n== {title}")
    print(json.dumps(value, indent=2) if not isinstance(value, str) else value)


def main() -> None:
    client = Client()
    print(f"server: {client.base_url()}")
    show("regions", json.loads(client.regions_json()))

    started = time.monotonic()
    vm = client.create("ubuntu-24.04", "local-1", name="quickstart")
    print(f"\ncreated VM {vm.id}; running after {time.monotonic() - started:.1f}s")
    show("VM", json.loads(vm.get_json()))

    result = json.loads(vm.exec_json(["echo", "hello from", "the VM"]))
    show("exec echo", result)

    fs = vm.fs()
    show("write /home/greeting.txt", json.loads(fs.write_json("/home/greeting.txt", "hi there\n", mode=0o644)))
    show("read /home/greeting.txt", json.loads(fs.read_json("/home/greeting.txt")))
    show("list /home", json.loads(fs.list_json("/home")))
    show("exec cat", json.loads(vm.exec_json(["cat", "greeting.txt"], working_dir="/home")))

    secrets = vm.secrets()
    secrets.set("API_KEY", "s3cr3t")
    secrets.set("DB_URL", "postgres://db")
    secrets.delete("DB_URL")
    show("secrets (names only)", json.loads(secrets.list_json()))

    show("commit", json.loads(vm.commit_json()))
    show("pause", json.loads(vm.pause_json()))
    show("commits", json.loads(vm.log_json()))
    show("logs", json.loads(vm.logs_json(20)))

    show("VMs", [b["id"] for b in json.loads(client.branches_json())])
    vm.delete()
    print(f"\ndeleted VM {vm.id}")


if __name__ == "__main__":
    main()
