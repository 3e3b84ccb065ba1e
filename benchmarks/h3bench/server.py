"""The quic-go server every client is measured against, and the answers it
gives: the local service's own response bodies for one VM and for 10,000."""

from __future__ import annotations

import json
import subprocess
import uuid
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType

import cbor2
from cryptography.hazmat.primitives import serialization

from vessa_sdk.testing import REQUEST_KIND, encode_frame
from vessa_sdk.testing.certs import make_certificates
from vessa_sdk.testing.service import Incoming, ServiceCore
from vessa_sdk.testing.state import ServiceState

# The id h3client asks for by default, so every client sends the same request.
VM_ID = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
LIST_SIZE = 10_000
TOKEN = "bench-token"


def request_frame(method: str, message: list[object]) -> bytes:
    return encode_frame(method, cbor2.dumps(message), REQUEST_KIND)


GET_VM_REQUEST = request_frame("get_vm", [VM_ID.bytes])


def write_answers(directory: Path) -> dict[str, bytes]:
    """METHOD.bin for get_vm (one VM) and list_vms (LIST_SIZE VMs), exactly as
    the local service answers them."""
    state = ServiceState()
    state.new_vm(name="bench", vm_id=VM_ID, ipv4=True)
    for _ in range(LIST_SIZE - 1):
        state.new_vm(ipv4=True)
    core = ServiceCore(state, None)
    answers: dict[str, bytes] = {}
    for method, request in (("get_vm", GET_VM_REQUEST), ("list_vms", request_frame("list_vms", []))):
        reply = core.handle(Incoming("h3", "POST", "/rpc", (("authorization", f"Bearer {TOKEN}"),),
                                     request))
        assert reply.status == 200, (method, reply)
        answers[method] = reply.body
        (directory / f"{method}.bin").write_bytes(reply.body)
    return answers


@dataclass(frozen=True)
class Tls:
    ca_file: Path
    cert_file: Path
    key_file: Path


def write_certificates(directory: Path) -> Tls:
    certs = make_certificates(directory / "ca.pem")
    cert_file, key_file = directory / "server.pem", directory / "server.key"
    cert_file.write_bytes(certs.server_cert.public_bytes(serialization.Encoding.PEM))
    key_file.write_bytes(certs.server_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))
    return Tls(certs.ca_file, cert_file, key_file)


class GoServer:
    """h3server in a subprocess; it exits when its standard input closes, so it
    does not outlive this process even when this one is killed."""

    def __init__(self, binary: Path, answers: Path, tls: Tls, addr: str = "127.0.0.1:0") -> None:
        self._process = subprocess.Popen(
            [str(binary), "-cert", str(tls.cert_file), "-key", str(tls.key_file),
             "-answers", str(answers), "-addr", addr],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self._process.stdout is not None
        line = self._process.stdout.readline()
        if not line:
            self._process.wait(timeout=10)
            raise RuntimeError(f"h3server exited with status {self._process.returncode}")
        self.port: int = json.loads(line)["port"]
        self.url = f"https://127.0.0.1:{self.port}/rpc"

    def kill(self) -> None:
        """A crash: the process ends without a word to its clients."""
        self._process.kill()
        self._process.wait()

    @property
    def base_url(self) -> str:
        return self.url.removesuffix("/rpc")

    def __enter__(self) -> GoServer:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: TracebackType | None) -> None:
        if self._process.poll() is not None:
            return
        assert self._process.stdin is not None
        self._process.stdin.close()
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
