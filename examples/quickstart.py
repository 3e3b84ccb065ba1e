"""A tour of the vessa SDK: create a VM, run a command, use its files and
secrets, snapshot it, stop it and delete it.

Run it against the service with VESSA_TOKEN set (and VESSA_SERVER for another
endpoint), or against the local service with `./dev demo`.

The methods used here return objects (VmInfo, ExecResult, ...); each has a
`_json` twin returning the same data as JSON text (examples/typed_documents.py).
"""

from __future__ import annotations

import time

from vessa_sdk import Client, CommandError


def main() -> None:
    client = Client()
    print(f"server: {client.base_url()}")
    for region in client.regions():
        print(f"region {region.slug}: {region.display_name} ({region.status})")

    started = time.monotonic()
    vm = client.create("ubuntu-24.04", "local-1", name="quickstart")
    print(f"\ncreated VM {vm.id}; running after {time.monotonic() - started:.1f}s")
    info = vm.info()
    print(f"{info.name}: {info.status.value} in {info.region.slug if info.region else '-'}, "
          f"{info.cpu_cores} CPUs, {info.memory_mib} MiB, created {info.created:%Y-%m-%d %H:%M:%S} UTC")

    result = vm.exec(["echo", "hello from", "the VM"])
    print(f"\nexec echo: exit {result.exit_code}, stdout {result.stdout!r}")
    try:
        vm.exec(["false"], check=True)
    except CommandError as e:
        print(f"exec false: {e}")

    fs = vm.fs()
    written = fs.write("/home/greeting.txt", "hi there\n", mode=0o644)
    print(f"\nwrote {written} bytes; read back {fs.read('/home/greeting.txt')!r}")
    for entry in fs.list("/home"):
        print(f"  {entry.name}{'/' if entry.is_dir else ''} {entry.size} bytes, mode {entry.mode:o}")
    print(f"exec cat: {vm.exec(['cat', 'greeting.txt'], working_dir='/home').stdout!r}")

    secrets = vm.secrets()
    secrets.set("API_KEY", "s3cr3t")
    secrets.set("DB_URL", "postgres://db")
    secrets.delete("DB_URL")
    print(f"\nsecrets (names only): {[s.name for s in secrets.list()]}")

    commit = vm.commit()
    print(f"\ncommit: {commit.manifest_key} ({commit.status.value})")
    print(f"pause: {vm.pause().status.value}")
    for snapshot in vm.log():
        print(f"snapshot {snapshot.id}: {snapshot.status.value}, {snapshot.created:%H:%M:%S}")
    for line in vm.logs(20):
        print(f"log {line.time:%H:%M:%S.%f} [{line.stream}] {line.message}")

    print(f"\nVMs: {[b.id for b in client.branches()]}")
    vm.delete()
    print(f"\ndeleted VM {vm.id}")


if __name__ == "__main__":
    main()
