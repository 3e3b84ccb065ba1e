"""pytest fixtures for the local service.

Enable with ``pytest_plugins = ["vessa_sdk.testing.pytest_plugin"]`` in a
conftest.py. `local_service` runs one service per session (free ports, a
background thread) and points ``SSL_CERT_FILE`` at its CA for the session;
`service` hands the same service to a test after forgetting every VM, script
and recorded request of earlier tests.
"""

from __future__ import annotations

import os
from collections.abc import Iterator

import pytest

from .server import DEFAULT_TOKEN, LocalService

__all__ = ["local_service", "service"]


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
