"""Shared fixtures: the local service (`service`, `local_service`)."""

pytest_plugins = ["vessa_sdk.testing.pytest_plugin"]
