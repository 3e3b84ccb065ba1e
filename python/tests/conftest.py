"""Shared fixtures: the local service (`service` per test, `local_service` per
session), clients over each transport, a VM to work on, and the service's
own client (`rpc`)."""

from __future__ import annotations

import pytest

from support import TRANSPORTS, make_client
from vessa_sdk import Client
from vessa_sdk.testing import LocalService, RpcClient
from vessa_sdk.testing.pytest_plugin import local_service, service
from vessa_sdk.testing.records import VmRecord

__all__ = ["local_service", "service", "any_client", "client", "vm", "rpc"]


@pytest.fixture(params=TRANSPORTS)
def any_client(request: pytest.FixtureRequest, service: LocalService) -> Client:
    return make_client(service, request.param)


@pytest.fixture
def client(service: LocalService) -> Client:
    return make_client(service)


@pytest.fixture
def vm(service: LocalService) -> VmRecord:
    return service.add_vm(name="box")


@pytest.fixture
def rpc(service: LocalService) -> RpcClient:
    return RpcClient(service.https_url, service.token, ca_file=service.ca_file)
