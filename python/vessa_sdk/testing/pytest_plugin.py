"""pytest fixtures for the local service.

Enable with ``pytest_plugins = ["vessa_sdk.testing.pytest_plugin"]`` in a
conftest.py. `local_service` runs one service per session (free ports, a
background thread) and points ``SSL_CERT_FILE`` at its CA for the session;
`service` hands the same service to a test after forgetting every VM, script
and recorded request of earlier tests; `vessa_client` is a ready
``vessa_sdk.Client`` talking to `service` over HTTP/3, `async_vessa_client`
the same as a ``vessa_sdk.aio.AsyncClient``.
"""

from __future__ import annotations

import os
from collections.abc import Iterator
from typing import TYPE_CHECKING

import pytest

from .server import DEFAULT_TOKEN, LocalService

if TYPE_CHECKING:
    from vessa_sdk import Client
    from vessa_sdk.aio import AsyncClient

__all__ = ["async_vessa_client", "local_service", "service", "vessa_client"]


@pytest.fixture(scope="session")
def local_service() -> Iterator[LocalService]:
    service = LocalService(token=DEFAULT_TOKEN).start()
    previous = os.environ.get("SSL_CERT_FILE")
    os.environ["SSL_CERT_FILE"] = service.ca_file
    try:
        yield service
    finally:
        if previous is None:
            os.environ.pop("SSL_CERT_FILE", None)
        else:
            os.environ["SSL_CERT_FILE"] = previous
        service.stop()


@pytest.fixture
def service(local_service: LocalService) -> Iterator[LocalService]:
    local_service.reset()
    yield local_service
    local_service.reset()


@pytest.fixture
def vessa_client(service: LocalService) -> Client:
    """A Client of `service` over HTTP/3, with the service's token."""
    from vessa_sdk import Client  # the extension module loads only for tests that use it

    return Client(token=service.token or DEFAULT_TOKEN, base_url=service.https_url)


@pytest.fixture
def async_vessa_client(service: LocalService) -> AsyncClient:
    """An AsyncClient of `service` over HTTP/3, with the service's token; its
    calls are awaited in the test's own event loop."""
    from vessa_sdk.aio import AsyncClient

    return AsyncClient(token=service.token or DEFAULT_TOKEN, base_url=service.https_url)
