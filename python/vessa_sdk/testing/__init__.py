"""A local stand-in for the vessa cloud service, for tests and offline work.

It answers the SDK's RPCs over HTTP/3 (an ``https://`` URL, UDP port) and
HTTP/1.1 (an ``http://`` URL, TCP port), keeps VMs, files, secrets and logs in
memory, and can be scripted to answer any call with a given status, body,
error document, delay, stream reset, or not at all.

In a test (this example runs as written)::

    >>> import os
    >>> from vessa_sdk import Client, ServerError
    >>> from vessa_sdk.testing import LocalService
    >>> with LocalService(token="t") as service:        # background thread, free ports
    ...     os.environ["SSL_CERT_FILE"] = service.ca_file
    ...     client = Client(token="t", base_url=service.https_url)
    ...     vm = service.add_vm(name="box")
    ...     branch = client.get(vm.sdk_id)              # ids as the SDK takes them: str
    ...     _ = service.script("get_vm", times=1, status=503, body=b"busy")
    ...     try:
    ...         branch.get_json()
    ...     except ServerError as e:
    ...         print(e)
    ...     print(service.received[-1].rpc_method)
    RPC request failed: HTTP 503 Service Unavailable - busy
    get_vm

From the shell: ``python -m vessa_sdk.testing --help``. With pytest, enable the
plugin (``pytest_plugins = ["vessa_sdk.testing.pytest_plugin"]``) and use the
``service``, ``vessa_client`` and ``async_vessa_client`` fixtures.
"""

try:
    from .client import RpcCallError, RpcClient, RpcReply, StreamResetError
    from .errors import Cause, Hop, RpcError
    from .frames import ERROR_KIND, REQUEST_KIND, RESPONSE_KIND, ParsedFrame, encode_frame, parse_frames
    from .messages import SnapshotStatus, VmStatus
    from .scripting import RecordedRequest, Script
    from .server import DEFAULT_TOKEN, LocalService
except ModuleNotFoundError as e:
    # The kit's own dependencies come with an extra, not with the SDK.
    missing = (e.name or "").partition(".")[0]
    if missing not in ("aioquic", "cbor2", "cryptography"):
        raise
    raise ImportError(f"vessa_sdk.testing needs {missing}, which comes with its extra: "
                      f"pip install 'vessa-sdk[testing]'", name=missing) from e

__all__ = [
    "DEFAULT_TOKEN",
    "ERROR_KIND",
    "REQUEST_KIND",
    "RESPONSE_KIND",
    "Cause",
    "Hop",
    "LocalService",
    "ParsedFrame",
    "RecordedRequest",
    "RpcCallError",
    "RpcClient",
    "RpcError",
    "RpcReply",
    "Script",
    "SnapshotStatus",
    "StreamResetError",
    "VmStatus",
    "encode_frame",
    "parse_frames",
]
