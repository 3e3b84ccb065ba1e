"""The stubs, the asyncio wrappers and the document types against the live
modules: a method added to the native tables and missed in any of them, or
whose parameters changed in one place only, fails here."""

from __future__ import annotations

import ast
import inspect
import re
from pathlib import Path
from typing import Any

import pytest

import vessa_sdk
import vessa_sdk.aio
import vessa_sdk.types
from vessa_sdk import _vessa_aio
from vessa_sdk import _vessa_sdk as m

CLASSES = ["Client", "Branch", "FsHandle", "SecretsHandle"]
PACKAGE = Path(vessa_sdk.__file__).parent
SYNC_NAME = re.compile(r"\b(Client|Branch|FsHandle|SecretsHandle)\b")


def stub_classes(name: str) -> dict[str, dict[str, ast.FunctionDef | ast.AsyncFunctionDef]]:
    tree = ast.parse((PACKAGE / name).read_text())
    return {node.name: {f.name: f for f in node.body if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))}
            for node in tree.body if isinstance(node, ast.ClassDef)}


def stub_signature(f: ast.FunctionDef | ast.AsyncFunctionDef) -> str:
    """The text signature a native method with these parameters shows."""
    params = f.args.args
    defaults = [None] * (len(params) - len(f.args.defaults)) + list(f.args.defaults)
    # A stub's `= ...` stands for the native default Ellipsis ("the client's setting").
    def show(p: ast.arg, d: ast.expr | None) -> str:
        return p.arg if d is None else f"{p.arg}={'Ellipsis' if ast.unparse(d) == '...' else ast.unparse(d)}"

    shown = [show(p, d) for p, d in zip(params, defaults)][1:]
    if f.args.kwonlyargs:
        shown += ["*", *(show(p, d) for p, d in zip(f.args.kwonlyargs, f.args.kw_defaults))]
    if f.name == "__new__":
        return f"({', '.join(shown)})"  # the class's own signature, without cls
    return f"({', '.join(['self', '/', *shown])})"


def public(cls: type) -> dict[str, Any]:
    return {name: member for name, member in vars(cls).items() if not name.startswith("_")}


# asyncio's own ways beside the native methods.
ASYNC_ONLY = {"Client": {"aclose"}}

SYNC_STUBS = stub_classes("_vessa_sdk.pyi")
AIO_STUBS = stub_classes("aio.pyi")


@pytest.mark.parametrize("module", [m, _vessa_aio], ids=["_vessa_sdk", "_vessa_aio"])
@pytest.mark.parametrize("cls_name", CLASSES)
def test_the_stub_states_every_native_method_as_it_is(module: Any, cls_name: str) -> None:
    cls, stub = getattr(module, cls_name), SYNC_STUBS[cls_name]
    live = public(cls)
    assert set(live) == {name for name in stub if not name.startswith("_")}
    for name, member in live.items():
        if inspect.isdatadescriptor(member):
            assert any(isinstance(d, ast.Name) and d.id == "property" for d in stub[name].decorator_list), name
        else:
            assert str(inspect.signature(member)) == stub_signature(stub[name]), name
            assert member.__doc__ == getattr(m, cls_name).__dict__[name].__doc__, name
    if "__new__" in stub:
        assert str(inspect.signature(cls)) == stub_signature(stub["__new__"])


@pytest.mark.parametrize("cls_name", CLASSES)
def test_the_async_classes_and_their_stub_follow_the_native_ones(cls_name: str) -> None:
    native, wrapper = getattr(_vessa_aio, cls_name), getattr(vessa_sdk.aio, "Async" + cls_name)
    sync_stub, aio_stub = SYNC_STUBS[cls_name], AIO_STUBS["Async" + cls_name]
    own = ASYNC_ONLY.get(cls_name, set())
    assert set(public(wrapper)) - own == set(public(native))
    assert {n for n in aio_stub if not n.startswith("_")} - own == {n for n in sync_stub if not n.startswith("_")}
    for name, member in public(wrapper).items():
        if name in own:
            continue
        assert member.__doc__ == SYNC_NAME.sub(r"Async\1", public(native)[name].__doc__), name
        if isinstance(member, property):
            continue
        assert inspect.signature(member) == inspect.signature(public(native)[name]), name
        # The async stub is the sync one with the classes renamed, a coroutine
        # exactly where the wrapper is one.
        expected = SYNC_NAME.sub(r"Async\1", ast.unparse(sync_stub[name]))
        if inspect.iscoroutinefunction(member):
            expected = "async " + expected
        assert ast.unparse(aio_stub[name]) == expected
    if "__new__" in sync_stub:
        init, new = aio_stub["__init__"], sync_stub["__new__"]
        assert ast.unparse(init.args).replace("self", "cls", 1) == ast.unparse(new.args)


def test_every_document_a_docstring_names_is_typed() -> None:
    named = {doc for cls in CLASSES for member in public(getattr(m, cls)).values()
             for doc in re.findall(r"\b[A-Z]\w+Document\b", member.__doc__ or "")}
    assert named and named <= set(vessa_sdk.types.__all__)


@pytest.mark.parametrize("cls_name", [name for name in m.__all__ if name not in CLASSES and name != "__version__"])
def test_the_record_stubs_state_the_fields_in_order(cls_name: str) -> None:
    cls, stub = getattr(m, cls_name), SYNC_STUBS[cls_name]
    fields = [name for name, member in vars(cls).items() if type(member).__name__ == "member_descriptor"]
    assert [p.arg for p in stub["__init__"].args.args[1:]] == fields  # the order pickling relies on
    assert set(public(cls)) == {name for name in stub if not name.startswith("_")}
