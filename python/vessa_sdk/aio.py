"""The SDK for asyncio programs: :class:`AsyncClient` and its handles have the
methods of :class:`vessa_sdk.Client` and its handles, with the same arguments,
JSON texts, result objects (the same classes) and exceptions; each method that calls the service is a coroutine.

An awaiting call holds no thread: the call runs on the client's own network
threads and completes a future of the running event loop. Cancelling the
awaiting task (``task.cancel()``, ``asyncio.timeout``, ``asyncio.wait_for``)
cancels the call: its request is abandoned and not retried, and the client
stays usable.
"""

from __future__ import annotations

import inspect
import re
from asyncio import CancelledError
from typing import Any, Callable

from . import _vessa_aio

__all__ = ["AsyncClient", "AsyncBranch", "AsyncFsHandle", "AsyncSecretsHandle"]


def _remote(name: str, wrap: Callable[[Any], Any] | None = None) -> Any:
    """A coroutine method that starts the native call `name` and awaits it."""

    if wrap is None:
        async def method(self: Any, *args: Any, **kwargs: Any) -> Any:
            call = getattr(self._native, name)(*args, **kwargs)
            try:
                return await call
            except CancelledError:
                call.cancel()
                raise
    else:
        async def method(self: Any, *args: Any, **kwargs: Any) -> Any:
            call = getattr(self._native, name)(*args, **kwargs)
            try:
                return wrap(await call)
            except CancelledError:
                call.cancel()
                raise

    method.__name__ = name
    return method


# The synchronous classes' names in their docs, as this module calls them.
_SYNC_CLASS = re.compile(r"\b(Client|Branch|FsHandle|SecretsHandle)\b")


def _documented(member: Any, source: Any) -> Any:
    """`member` with the doc and signature of the native `source` it wraps."""
    doc = _SYNC_CLASS.sub(r"Async\1", source.__doc__ or "")
    if isinstance(member, property):
        return property(member.fget, member.fset, member.fdel, doc)
    member.__doc__ = doc
    member.__signature__ = inspect.signature(source)
    return member


class _Wrapper:
    """Holds the native object whose calls the methods start."""

    __slots__ = ("_native",)

    def __init__(self, native: Any) -> None:
        self._native = native

    def __init_subclass__(cls, native: type, **kwargs: Any) -> None:
        super().__init_subclass__(**kwargs)
        # A native method the class does not wrap itself calls the service:
        # here it is a coroutine that awaits the native Call.
        for name in vars(native):
            if not name.startswith("_") and name not in vars(cls):
                setattr(cls, name, _remote(name))
        # The docs live with the native methods; these methods show them too
        # (aclose alone has no native twin).
        for name, member in list(vars(cls).items()):
            if not name.startswith("_") and hasattr(native, name):
                setattr(cls, name, _documented(member, getattr(native, name)))

    def __repr__(self) -> str:
        text = repr(self._native)  # "<Branch id='...'>"
        return f"<{type(self).__name__}{text[text.index(' '):]}"


class AsyncSecretsHandle(_Wrapper, native=_vessa_aio.SecretsHandle):
    """The secrets of one VM."""

    __slots__ = ()


class AsyncFsHandle(_Wrapper, native=_vessa_aio.FsHandle):
    """The files of one VM."""

    __slots__ = ()


class AsyncBranch(_Wrapper, native=_vessa_aio.Branch):
    """One VM; equal to another AsyncBranch of the same client for the same VM."""

    __slots__ = ()

    @property
    def id(self) -> str:
        return self._native.id  # type: ignore[no-any-return]

    def fs(self, *args: Any, **kwargs: Any) -> AsyncFsHandle:
        return AsyncFsHandle(self._native.fs(*args, **kwargs))

    def secrets(self, *args: Any, **kwargs: Any) -> AsyncSecretsHandle:
        return AsyncSecretsHandle(self._native.secrets(*args, **kwargs))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, AsyncBranch):
            return NotImplemented
        return bool(self._native == other._native)

    def __hash__(self) -> int:
        return hash(self._native)


class AsyncClient(_Wrapper, native=_vessa_aio.Client):
    """A connection to the service; configured as :class:`vessa_sdk.Client` is."""

    __slots__ = ()
    __signature__ = inspect.signature(_vessa_aio.Client)

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(_vessa_aio.Client(*args, **kwargs))

    def base_url(self, *args: Any, **kwargs: Any) -> str:
        return self._native.base_url(*args, **kwargs)  # type: ignore[no-any-return]

    def get(self, *args: Any, **kwargs: Any) -> AsyncBranch:
        return AsyncBranch(self._native.get(*args, **kwargs))

    def with_options(self, *args: Any, **kwargs: Any) -> AsyncClient:
        view = object.__new__(AsyncClient)
        _Wrapper.__init__(view, self._native.with_options(*args, **kwargs))
        return view

    # Closing never waits for the network, so it needs no await; aclose and
    # `async with` are there for asyncio's customs.
    def close(self, *args: Any, **kwargs: Any) -> None:
        self._native.close(*args, **kwargs)

    async def aclose(self) -> None:
        """Close the client, as close() does.

        Returns:
            None.
        """
        self._native.close()

    async def __aenter__(self) -> AsyncClient:
        self._native.__enter__()  # ClientClosedError once closed
        return self

    async def __aexit__(self, *exc: object) -> None:
        self._native.close()

    create = _remote("create", AsyncBranch)
