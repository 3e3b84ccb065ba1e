"""What must not leak or be mistaken: the token over plain HTTP to another
machine, credentials written into the URL, keyword names with NUL."""

from __future__ import annotations

import socket
import uuid

import pytest

from support import make_client
from vessa_sdk import Client
from vessa_sdk.testing import LocalService

OPT_IN = "VESSA_ALLOW_INSECURE_HTTP"


def non_loopback_url(service: LocalService) -> str:
    # 0.0.0.0 reaches this machine on Linux without being a loopback address.
    return f"http://0.0.0.0:{service.http_port}"


def test_plain_http_to_another_host_fails_before_sending(
        service: LocalService, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv(OPT_IN, raising=False)
    url = non_loopback_url(service)
    client = Client(token=service.token, base_url=url)  # construction still accepts it
    with pytest.raises(RuntimeError) as info:
        client.regions_json()
    assert str(info.value) == (
        f"failed to send request\n  server: {url}/rpc\n"
        "  error: refusing to send the token in clear text over http:// to 0.0.0.0, which is not this "
        "machine; use https://, or set VESSA_ALLOW_INSECURE_HTTP=1 to allow it")
    assert service.received == []


@pytest.mark.parametrize("value, allowed", [("1", True), ("0", False), ("yes", False), ("", False)])
def test_plain_http_opt_in_is_read_at_construction(
        service: LocalService, monkeypatch: pytest.MonkeyPatch, value: str, allowed: bool) -> None:
    monkeypatch.setenv(OPT_IN, value)
    client = Client(token=service.token, base_url=non_loopback_url(service))
    monkeypatch.setenv(OPT_IN, "0" if allowed else "1")  # later changes do not count
    if allowed:
        assert client.regions_json()
        assert service.received[-1].header("authorization") == f"Bearer {service.token}"
    else:
        with pytest.raises(RuntimeError, match=OPT_IN):
            client.regions_json()
        assert service.received == []


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_plain_http_to_loopback_needs_no_opt_in(
        service: LocalService, monkeypatch: pytest.MonkeyPatch, host: str) -> None:
    monkeypatch.delenv(OPT_IN, raising=False)
    assert Client(token=service.token, base_url=f"http://{host}:{service.http_port}").regions_json()


def closed_port(kind: socket.SocketKind) -> int:
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        port: int = s.getsockname()[1]
        return port


@pytest.mark.parametrize("scheme, kind", [("https", socket.SOCK_DGRAM), ("http", socket.SOCK_STREAM)])
def test_credentials_in_the_url_are_never_shown(scheme: str, kind: socket.SocketKind) -> None:
    port = closed_port(kind)
    client = Client(token="t", base_url=f"{scheme}://user:s3cret@127.0.0.1:{port}")
    with pytest.raises(RuntimeError) as info:
        client.regions_json()
    text = str(info.value)
    assert "s3cret" not in text and "user:" not in text
    assert f"  server: {scheme}://***@127.0.0.1:{port}/rpc\n" in text


@pytest.mark.parametrize("name", ["id\0x", "id\0", "i\0d"])
def test_keyword_names_are_compared_whole(service: LocalService, name: str) -> None:
    client = make_client(service)
    with pytest.raises(TypeError) as info:
        client.get(**{name: str(uuid.uuid4())})
    assert str(info.value) == f"Client.get() got an unexpected keyword argument '{name}'"
    assert service.received == []
