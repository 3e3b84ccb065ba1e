"""`LocalService`: both transports around one in-memory service, run either in
the caller's event loop or in a background thread."""

from __future__ import annotations

import asyncio
import atexit
import contextlib
import ipaddress
import os
import threading
import uuid
from types import TracebackType
from typing import Any

from aioquic.asyncio.server import QuicServer

from .certs import Certificates, make_certificates
from .client import RpcClient
from .errors import RpcError
from .h3_server import start_h3_server
from .http1_server import start_http_server
from .messages import VmStatus
from .records import VmRecord
from .scripting import ANY_METHOD, RecordedRequest, Script
from .service import ServiceCore
from .state import ServiceState, Stage, VmState

__all__ = ["DEFAULT_TOKEN", "LocalService"]

DEFAULT_TOKEN = "local-token"


def _url_host(host: str) -> str:
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        return host
    if address.is_unspecified:
        return "127.0.0.1" if address.version == 4 else "[::1]"
    return f"[{host}]" if address.version == 6 else host


class LocalService:
    """A stand-in for the cloud service, answering RPCs over HTTP/3 (UDP) and
    HTTP/1.1 (TCP) from memory.

    Port 0 picks a free port. `token` None accepts any bearer token.
    `ready_after` is how long a new VM takes to run (creating for the first
    half, starting for the second); 0 makes new VMs run at once.
    """

    def __init__(self, *, host: str = "127.0.0.1", h3_port: int = 0, http_port: int = 0,
                 token: str | None = DEFAULT_TOKEN, ca_file: str | os.PathLike[str] | None = None,
                 ready_after: float = 0.4) -> None:
        self.host = host
        self._wanted_ports = (h3_port, http_port)
        self._ca_file_wanted = ca_file
        self.state = ServiceState(ready_after)
        self.core = ServiceCore(self.state, token)
        self._certs: Certificates | None = None
        self._quic: QuicServer | None = None
        self._http: asyncio.Server | None = None
        self._loop: asyncio.AbstractEventLoop | None = None
        self._thread: threading.Thread | None = None
        self.h3_port = 0
        self.http_port = 0

    # --- running ---------------------------------------------------------------

    async def start_async(self) -> LocalService:
        """Listen on both ports in the running event loop."""
        self._loop = asyncio.get_running_loop()
        self._certs = make_certificates(self._ca_file_wanted, (self.host,))
        if self._ca_file_wanted is None:
            # A process that exits without stop() still removes its temporary CA file.
            atexit.register(self._remove_ca_file)
        try:
            self._quic = await start_h3_server(self.core, self._certs, self.host,
                                               self._wanted_ports[0])
            self._http = await start_http_server(self.core, self.host, self._wanted_ports[1])
        except BaseException:
            await self.stop_async()
            raise
        assert self._quic._transport is not None
        self.h3_port = self._quic._transport.get_extra_info("sockname")[1]
        self.http_port = self._http.sockets[0].getsockname()[1]
        self.core.info = self.info()
        return self

    async def stop_async(self) -> None:
        if self._quic is not None:
            self._quic.close()
            self._quic = None
        if self._http is not None:
            self._http.close()
            self._http = None
        pending = list(self.core.tasks)
        for task in pending:
            task.cancel()
        await asyncio.gather(*pending, return_exceptions=True)
        if self._ca_file_wanted is None:
            self._remove_ca_file()
            atexit.unregister(self._remove_ca_file)
        self._certs = None

    def _remove_ca_file(self) -> None:
        if self._certs is not None:
            with contextlib.suppress(OSError):
                self._certs.ca_file.unlink()

    def start(self) -> LocalService:
        """Run the service in a background thread; returns once it listens."""
        if self._thread is not None:
            raise RuntimeError("the service is already running")
        loop = asyncio.new_event_loop()
        thread = threading.Thread(target=loop.run_forever, name="vessa-local-service",
                                  daemon=True)
        thread.start()
        try:
            asyncio.run_coroutine_threadsafe(self.start_async(), loop).result(30)
        except BaseException:
            loop.call_soon_threadsafe(loop.stop)
            thread.join()
            loop.close()
            raise
        self._thread = thread
        return self

    def stop(self) -> None:
        """Stop a service started with `start`."""
        thread, loop = self._thread, self._loop
        if thread is None or loop is None:
            return
        asyncio.run_coroutine_threadsafe(self.stop_async(), loop).result(30)
        loop.call_soon_threadsafe(loop.stop)
        thread.join()
        loop.close()
        self._thread = None

    def __enter__(self) -> LocalService:
        return self.start()

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None:
        self.stop()

    # --- where it is -----------------------------------------------------------

    @property
    def https_url(self) -> str:
        return f"https://{_url_host(self.host)}:{self.h3_port}"

    @property
    def http_url(self) -> str:
        return f"http://{_url_host(self.host)}:{self.http_port}"

    @property
    def control_url(self) -> str:
        return f"{self.http_url}/_control/"

    @property
    def token(self) -> str | None:
        return self.core.token

    @property
    def ca_file(self) -> str:
        """Path of the PEM file of the CA that signed the server certificate."""
        if self._certs is None:
            raise RuntimeError("the service is not running")
        return str(self._certs.ca_file)

    def client(self, protocol: str = "h3", *, token: str | None = None,
               timeout: float = 10.0) -> RpcClient:
        """A test client for this service: "h3" (HTTPS) or "http/1.1"; the
        service's own token unless another is given."""
        if protocol not in ("h3", "http/1.1"):
            raise ValueError(f"unknown protocol {protocol!r}")
        url = self.https_url if protocol == "h3" else self.http_url
        return RpcClient(url, self.token if token is None else token, ca_file=self.ca_file,
                         timeout=timeout)

    def info(self) -> dict[str, Any]:
        return {
            "https_url": self.https_url,
            "http_url": self.http_url,
            "control_url": self.control_url,
            "h3_port": self.h3_port,
            "http_port": self.http_port,
            "token": self.token,
            "ca_file": self.ca_file,
        }

    # --- what it received and how it answers ----------------------------------

    @property
    def received(self) -> list[RecordedRequest]:
        """Every request so far, oldest first (a copy)."""
        return self.core.book.received

    def calls(self, rpc_method: str) -> list[RecordedRequest]:
        """The received requests whose frame names `rpc_method`."""
        return [r for r in self.received if r.rpc_method == rpc_method]

    def client_resets(self) -> int:
        """How many request streams clients have abandoned (reset, or stopped
        reading) before the answer; HTTP/3 only."""
        return self.core.book.client_resets

    def script(self, method: str = ANY_METHOD, *, times: int | None = 1,
               status: int | None = None, body: bytes | None = None,
               error: RpcError | None = None, delay: float = 0.0, reset: int | None = None,
               hang: bool = False, trickle: float | None = None) -> Script:
        """Answer the next `times` calls of `method` as told (`times=None`: until
        cleared). `method` is an SDK method ("exec_json", "Branch.delete"), a
        wire method ("exec_vm") or "*" for all; ValueError, listing the valid
        names, for any other. See `Script` for the fields."""
        return self.core.book.add(Script(method, times, status, body, error, delay, reset,
                                         hang, trickle))

    def clear_scripts(self) -> None:
        self.core.book.clear_scripts()

    def reset(self) -> None:
        """Forget VMs, scripts and received requests; restore the default schedule."""
        self.state.reset()
        self.core.book.clear_scripts()
        self.core.book.clear_received()

    # --- direct access to the state -------------------------------------------

    def add_vm(self, *, image: str = "ubuntu-24.04", name: str | None = None,
               region: str | None = "local-1", ipv4: bool = False,
               status: VmStatus | str | None = VmStatus.running,
               failure_reason: str | None = None, vm_id: uuid.UUID | None = None) -> VmRecord:
        """Add a VM directly. `status` None lets it follow the schedule from now."""
        if isinstance(status, str):
            status = VmStatus[status]
        return self.state.new_vm(image=image, name=name, region=region, ipv4=ipv4,
                                 status=status, failure_reason=failure_reason,
                                 vm_id=vm_id).record

    def vm(self, vm_id: uuid.UUID | str) -> VmState:
        """The live state of a VM (files, secrets, logs, snapshots); KeyError if unknown."""
        vm = self.state.get(uuid.UUID(str(vm_id)))
        if vm is None:
            raise KeyError(str(vm_id))
        return vm

    def set_vm_status(self, vm_id: uuid.UUID | str, status: VmStatus | str,
                      failure_reason: str | None = None) -> None:
        """Pin a VM's status (its schedule stops)."""
        if isinstance(status, str):
            status = VmStatus[status]
        self.state.set_status(uuid.UUID(str(vm_id)), status, failure_reason)

    def set_schedule(self, stages: list[tuple[VmStatus | str, float | None]],
                     failure_reason: str | None = None) -> None:
        """The life of VMs created from now on, e.g. [("creating", 0.2), ("failed", None)]."""
        self.state.set_schedule(
            [Stage(VmStatus[s] if isinstance(s, str) else s, t) for s, t in stages],
            failure_reason,
        )
