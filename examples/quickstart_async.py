"""The quickstart for asyncio programs: one VM driven through `vessa_sdk.aio`,
then many commands run in it at once, on one event loop and without a thread
per call.

Run it against the service with VESSA_TOKEN set (and VESSA_SERVER for another
endpoint), or against the local service with
`python examples/run_quickstart.py quickstart_async.py`.
"""

from __future__ import annotations

import asyncio
import json
import time
from typing import Any

from vessa_sdk.aio import AsyncClient


def show(title: str, value: Any) -> None:
    print(f"\n== {title}")
    print(json.dumps(value, indent=2) if not isinstance(value, str) else value)


async def main() -> None:
    client = AsyncClient()
    print(f"server: {client.base_url()}")
    show("regions", json.loads(await client.regions_json()))

    vm = await client.create("ubuntu-24.04", "local-1", name="quickstart-async")
    print(f"\ncreated VM {vm.id}")
    show("VM", json.loads(await vm.get_json()))

    fs = vm.fs()
    await fs.write_json("/home/greeting.txt", "hi there\n", mode=0o644)
    show("read /home/greeting.txt", json.loads(await fs.read_json("/home/greeting.txt")))

    secrets = vm.secrets()
    await secrets.set("API_KEY", "s3cr3t")
    show("secrets (names only)", json.loads(await secrets.list_json()))

    # Fifty commands in flight together; each call is a coroutine.
    started = time.monotonic()
    outputs = await asyncio.gather(*(vm.exec_json(["echo", f"job {i}"]) for i in range(50)))
    print(f"\n50 concurrent commands in {time.monotonic() - started:.2f}s; "
          f"the last said {json.loads(outputs[-1])['stdout']!r}")

    # A deadline cancels the call (asyncio.timeout too, from Python 3.11);
    # the client goes on working either way.
    try:
        show("commit", json.loads(await asyncio.wait_for(vm.commit_json(), timeout=30)))
    except asyncio.TimeoutError:
        print("commit took longer than 30 s")

    show("last log entries", json.loads(await vm.logs_json(3)))
    await vm.delete()
    print(f"\ndeleted VM {vm.id}")


if __name__ == "__main__":
    asyncio.run(main())
