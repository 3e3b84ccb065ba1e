"""Every argument error names its argument: in the TypeError's prefix, in the
text of our own range errors, or, where the interpreter's class and text
stand, in a note."""

from __future__ import annotations

from typing import Any, Callable

import pytest

from vessa_sdk import Branch, Client

ID = "8f1c3a52-3c8e-4d6a-9a57-0f4a86f1e001"
HUGE = 2**100


class BadIndex:
    def __index__(self) -> int:
        raise ValueError("no index today")


class BadSequence:
    def __len__(self) -> int:
        raise ValueError("no length today")

    def __getitem__(self, index: int) -> str:
        return "ls"


Call = Callable[[Client, Branch], Any]

# (argument, call, exception class, how it is named: "prefix", "text" or "note")
CASES: list[tuple[str, Call, type[BaseException], str]] = [
    ("token", lambda c, b: Client(token=1), TypeError, "prefix"),
    ("token", lambda c, b: Client(token="\ud800"), UnicodeEncodeError, "note"),
    ("base_url", lambda c, b: Client("t", "https://\udc80"), UnicodeEncodeError, "note"),
    ("id", lambda c, b: c.get(b"x"), TypeError, "prefix"),
    ("id", lambda c, b: c.get("\ud800"), UnicodeEncodeError, "note"),
    ("image", lambda c, b: c.create(1, "r"), TypeError, "prefix"),
    ("region", lambda c, b: c.create("i", "\ud800"), UnicodeEncodeError, "note"),
    ("name", lambda c, b: c.create("i", "r", b"n"), TypeError, "prefix"),
    ("ipv4", lambda c, b: c.create("i", "r", ipv4=1), TypeError, "prefix"),
    ("wait_until_ready", lambda c, b: c.create("i", "r", wait_until_ready=None), TypeError, "prefix"),
    ("disable_golden", lambda c, b: c.create("i", "r", disable_golden=0), TypeError, "prefix"),
    ("command", lambda c, b: b.exec_json("ls"), TypeError, "prefix"),
    ("command", lambda c, b: b.exec_json(["ls", "\ud800"]), UnicodeEncodeError, "note"),
    ("command", lambda c, b: b.exec_json(BadSequence()), ValueError, "note"),
    ("working_dir", lambda c, b: b.exec_json(["ls"], "\ud800"), UnicodeEncodeError, "note"),
    ("limit", lambda c, b: b.logs_json(-1), OverflowError, "text"),
    ("limit", lambda c, b: b.logs_json(2**32), OverflowError, "text"),
    ("limit", lambda c, b: b.logs_json(HUGE), OverflowError, "note"),
    ("limit", lambda c, b: b.logs_json(1.5), TypeError, "prefix"),
    ("limit", lambda c, b: b.logs_json(BadIndex()), ValueError, "note"),
    ("since", lambda c, b: b.logs_json(1, 2**63), OverflowError, "note"),
    ("since", lambda c, b: b.logs_json(1, "x"), TypeError, "prefix"),
    ("stream", lambda c, b: b.logs_json(1, None, 7), TypeError, "prefix"),
    ("path", lambda c, b: b.fs().read_json(None), TypeError, "prefix"),
    ("path", lambda c, b: b.fs().list_json("\ud800"), UnicodeEncodeError, "note"),
    ("text", lambda c, b: b.fs().write_json("/a", "\ud800"), UnicodeEncodeError, "note"),
    ("mode", lambda c, b: b.fs().write_json("/a", "x", -1), OverflowError, "text"),
    ("mode", lambda c, b: b.fs().write_json("/a", "x", -HUGE), OverflowError, "note"),
    ("key", lambda c, b: b.secrets().set(1, "v"), TypeError, "prefix"),
    ("value", lambda c, b: b.secrets().set("K", "\ud800"), UnicodeEncodeError, "note"),
    ("key", lambda c, b: b.secrets().delete(b"K"), TypeError, "prefix"),
]


@pytest.mark.parametrize(("argument", "call", "error", "how"), CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_argument_errors_name_the_argument(argument: str, call: Call, error: type[BaseException],
                                           how: str) -> None:
    # Nothing is sent: conversion fails first, so no service is needed.
    client = Client(token="t", base_url="https://127.0.0.1:9")
    with pytest.raises(error) as info:
        call(client, client.get(ID))
    text, notes = str(info.value), getattr(info.value, "__notes__", None)
    assert type(info.value) is error
    if how == "prefix":
        assert text.startswith(f"argument '{argument}': ") and notes is None
    elif how == "text":
        assert text.startswith(f"{argument} must be between 0 and 4294967295, got ") and notes is None
    else:
        assert notes == [f"argument '{argument}'"]
        assert f"'{argument}'" not in text  # the interpreter's text stands as it was

