"""The quickstart for asyncio programs: one VM driven through `vessa_sdk.aio`,
then many commands run in it at once, on one event loop and without a thread
per call.

Run it against the service with VESSA_TOKEN set (and VESSA_SERVER for another
endpoint), or against the local service with
`python examples/run_quickstart.py quickstart_async.py`.
"""

from __future__ import annotations

import asyncio
import time

from vessa_sdk.aio import AsyncClient


async def main() -> None:
    client = AsyncClient()
    print(f"server: {client.base_url()}")
    print(f"regions: {[r.slug for r in await client.regions()]}")

    vm = await client.create("ubuntu-24.04", "local-1", name="quickstart-async")
    print(f"\ncreated VM {vm.id}")
    info = await vm.info()
    print(f"{info.name}: {info.status.value}, created {info.created:%Y-%m-%d %H:%M:%S} UTC")

    fs = vm.fs()
    await fs.write("/home/greeting.txt", "hi there\n", mode=0o644)
    print(f"read /home/greeting.txt: {await fs.read('/home/greeting.txt')!r}")

    secrets = vm.secrets()
    await secrets.set("API_KEY", "s3cr3t")
    print(f"secrets (names only): {[s.name for s in await secrets.list()]}")

    # Fifty commands in flight together; each call is a coroutine.
    started = time.monotonic()
    results = await asyncio.gather(*(vm.exec(["echo", f"job {i}"], check=True) for i in range(50)))
    print(f"\n50 concurrent commands in {time.monotonic() - started:.2f}s; "
          f"the last said {results[-1].stdout!r}")

    # A deadline cancels the call (asyncio.timeout too, from Python 3.11);
    # the client goes on working either way.
    try:
        commit = await asyncio.wait_for(vm.commit(), timeout=30)
        print(f"commit: {commit.manifest_key}")
    except asyncio.TimeoutError:
        print("commit took longer than 30 s")

    for entry in await vm.logs(3):
        print(f"log {entry.time:%H:%M:%S} [{entry.stream}] {entry.message}")
    await vm.delete()
    print(f"\ndeleted VM {vm.id}")


if __name__ == "__main__":
    asyncio.run(main())
