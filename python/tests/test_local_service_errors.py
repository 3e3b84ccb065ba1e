"""The local service's failures: error documents, unauthorized and malformed
requests, a client that does not trust its certificate, broken frames."""

from __future__ import annotations

import os
import uuid
from typing import Any, Callable

import pytest

from support import CREATE
from vessa_sdk.testing import (
    ERROR_KIND,
    LocalService,
    RpcClient,
    RpcError,
    encode_frame,
    parse_frames,
)
from vessa_sdk.testing.frames import FrameError
from vessa_sdk.testing.records import VmRecord

# --- error documents ----------------------------------------------------------

UNKNOWN = uuid.UUID(int=7)

ERRORS: list[tuple[str, str, Callable[[bytes], Any], int, RpcError]] = [
    ("unknown method", "fork_vm", lambda v: [v], 501, RpcError.unsupported_op("fork_vm")),
    ("unknown VM", "stop_vm", lambda v: [UNKNOWN.bytes], 404,
     RpcError.not_found("vm", str(UNKNOWN))),
    ("unknown VM for secrets", "list_vm_secrets", lambda v: [UNKNOWN.bytes], 404,
     RpcError.not_found("vm", str(UNKNOWN))),
    ("short id", "get_vm", lambda v: [v[:15]], 400,
     RpcError.invalid_request("get_vm: GetRequest::id: UUID must be 16 bytes")),
    ("missing field", "create_vm", lambda v: CREATE[:6], 400,
     RpcError.invalid_request("create_vm: missing field CreateRequest::region (index 6)")),
    ("wrong type", "vm_fs_write", lambda v: [v, "/a", "x", -1], 400,
     RpcError.invalid_request("vm_fs_write: VmFsWriteRequest::mode must be an unsigned "
                              "32-bit integer")),
    ("unknown region", "create_vm", lambda v: CREATE[:6] + ["mars-1", False], 404,
     RpcError.not_found("region", "mars-1")),
    ("missing file", "vm_fs_read", lambda v: [v, "/etc/passwd"], 404,
     RpcError.not_found("file", "/etc/passwd")),
    ("relative path", "vm_fs_list", lambda v: [v, "etc"], 400,
     RpcError.invalid_request("path must be absolute: 'etc'")),
    ("write over a directory", "vm_fs_write", lambda v: [v, "/etc", "x"], 400,
     RpcError.invalid_request("/etc: is a directory")),
]


@pytest.mark.parametrize("method,request_for,status,expected",
                         [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_error_documents(rpc: RpcClient, vm: VmRecord, method: str,
                         request_for: Callable[[bytes], Any], status: int,
                         expected: RpcError) -> None:
    reply = rpc.call(method, request_for(vm.id.bytes))
    assert reply.status == status
    (frame,) = parse_frames(reply.body)
    assert (frame.method, frame.kind) == (method, ERROR_KIND)
    assert reply.error == expected


@pytest.mark.parametrize("token,message", [
    ("wrong", "invalid API token"),
    (None, "missing bearer token"),
])
def test_wrong_token_is_unauthorized(service: LocalService, token: str | None,
                                     message: str) -> None:
    reply = RpcClient(service.https_url, token, ca_file=service.ca_file).call("list_vms",
                                                                                  [None, False])
    assert (reply.status, reply.error) == (401, RpcError.unauthorized(message))


def test_vm_that_is_not_running_refuses_exec(service: LocalService, rpc: RpcClient) -> None:
    record = service.add_vm(status="stopped")
    reply = rpc.call("exec_vm", [record.id.bytes, ["true"]])
    assert (reply.status, reply.error) == (
        409, RpcError.conflict(f"VM {record.id} is stopped, not running"))


@pytest.mark.parametrize("body,status,path", [
    (b"\x06\x01\x00", 400, "/rpc"),  # truncated frame
    (encode_frame("get_vm", b"\x80", 1) * 2, 400, "/rpc"),  # two frames
    (encode_frame("get_vm", b"\x80", 7), 400, "/rpc"),  # not a request frame
    (encode_frame("get_vm", b"\xff", 1), 400, "/rpc"),  # not CBOR
    (encode_frame("list_regions", b"\x80", 1), 404, "//rpc"),  # wrong path
])
def test_malformed_requests(service: LocalService, rpc: RpcClient, body: bytes, status: int,
                            path: str) -> None:
    reply = rpc.call("", body=body, path=path)
    assert reply.status == status
    if status == 400:
        assert reply.error is not None and reply.error.variant == "InvalidRequest"
    assert service.received[-1].path == path and service.received[-1].body == body


def test_session_trusts_the_service_ca(service: LocalService) -> None:
    assert os.environ["SSL_CERT_FILE"] == service.ca_file
    with open(service.ca_file) as pem:
        assert pem.read().startswith("-----BEGIN CERTIFICATE-----")
    untrusting = RpcClient(service.https_url, service.token)  # default store, no local CA
    with pytest.raises(ConnectionError, match="failed: .*certificate"):
        untrusting.call("list_regions")


# --- frames ------------------------------------------------------------------------

@pytest.mark.parametrize("data,error", [
    (b"\x00\x01\x00\x00\x00", "truncated header at offset 0"),
    (encode_frame("m", b"") + b"\x01\x01\x00", "truncated header at offset 7"),
    (b"\x0a\x01\x00\x00\x00\x00abcd", "truncated method at offset 6"),
    (b"\x01\x01\x00\x00\x00\x00\xff", "invalid method at offset 6"),
    (b"\x01\x01\x05\x00\x00\x00mab", "truncated body at offset 7"),
])
def test_frame_errors(data: bytes, error: str) -> None:
    with pytest.raises(FrameError, match=f"^{error}$"):
        parse_frames(data)
