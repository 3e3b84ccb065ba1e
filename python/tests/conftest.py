"""Shared fixtures: the local service (`service` per test, `local_service` per session)."""

from vessa_sdk.testing.pytest_plugin import local_service, service

__all__ = ["local_service", "service"]
