"""Client() with a trust file that cannot be a trust store fails at once with
the construction error, instead of reading forever or accepting it."""

from __future__ import annotations

import os
import threading
from pathlib import Path
from typing import Callable

import pytest

from vessa_sdk import Client
from vessa_sdk.testing import LocalService

UNFIT: dict[str, Callable[[Path], str]] = {
    "device": lambda tmp: "/dev/zero",
    "fifo": lambda tmp: (os.mkfifo(tmp / "fifo"), str(tmp / "fifo"))[1],
    "empty": lambda tmp: ((tmp / "empty.pem").write_text(""), str(tmp / "empty.pem"))[1],
    "noise": lambda tmp: ((tmp / "noise.pem").write_bytes(os.urandom(4096)), str(tmp / "noise.pem"))[1],
    "directory": lambda tmp: str(tmp),
    "missing": lambda tmp: str(tmp / "missing.pem"),
}


@pytest.mark.parametrize("kind", sorted(UNFIT))
def test_unfit_trust_file_fails_construction(tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                             service: LocalService, kind: str) -> None:
    monkeypatch.setenv("SSL_CERT_FILE", UNFIT[kind](tmp_path))
    outcome: list[BaseException | None] = []

    def construct() -> None:
        try:
            Client(token=service.token, base_url=service.https_url)
            outcome.append(None)
        except BaseException as e:  # handed to the test thread
            outcome.append(e)

    # In a thread, so that a read that never ends fails the test instead of hanging it.
    t = threading.Thread(target=construct, daemon=True)
    t.start()
    t.join(timeout=60)
    assert outcome, "Client() did not return"
    error = outcome[0]
    assert isinstance(error, RuntimeError)
    assert str(error) == "failed to build HTTP client"
    notes = " ".join(getattr(error, "__notes__", []))
    if notes:
        assert "SSL_CERT_FILE" in notes


def test_plain_http_needs_no_trust_store(monkeypatch: pytest.MonkeyPatch, service: LocalService) -> None:
    monkeypatch.setenv("SSL_CERT_FILE", "/dev/zero")
    client = Client(token=service.token, base_url=service.http_url)
    assert client.regions_json().startswith("[")
