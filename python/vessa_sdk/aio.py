"""The SDK for asyncio programs: :class:`AsyncClient` and its handles have the
methods of :class:`vessa_sdk.Client` and its handles, with the same arguments,
JSON texts and exceptions; each method that calls the service is a coroutine.

An awaiting call holds no thread: the call runs on the client's own network
threads and completes a future of the running event loop. Cancelling the
awaiting task (``task.cancel()``, ``asyncio.timeout``, ``asyncio.wait_for``)
cancels the call: its request is abandoned and not retried, and the client
stays usable.
"""

from __future__ import annotations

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


class _Wrapper:
    """Holds the native object whose calls the methods start."""

    __slots__ = ("_native",)

    def __init__(self, native: Any) -> None:
        self._native = native


class AsyncSecretsHandle(_Wrapper):
    """The secrets of one VM."""

    __slots__ = ()

    set = _remote("set")
    delete = _remote("delete")
    list_json = _remote("list_json")


class AsyncFsHandle(_Wrapper):
    """The files of one VM."""

    __slots__ = ()

    read_json = _remote("read_json")
    write_json = _remote("write_json")
    list_json = _remote("list_json")


class AsyncBranch(_Wrapper):
    """One VM."""

    __slots__ = ()

    @property
    def id(self) -> str:
        return self._native.id  # type: ignore[no-any-return]

    def fs(self, *args: Any, **kwargs: Any) -> AsyncFsHandle:
        return AsyncFsHandle(self._native.fs(*args, **kwargs))

    def secrets(self, *args: Any, **kwargs: Any) -> AsyncSecretsHandle:
        return AsyncSecretsHandle(self._native.secrets(*args, **kwargs))

    get_json = _remote("get_json")
    delete = _remote("delete")
    pause_json = _remote("pause_json")
    commit_json = _remote("commit_json")
    exec_json = _remote("exec_json")
    log_json = _remote("log_json")
    logs_json = _remote("logs_json")


class AsyncClient(_Wrapper):
    """A connection to the service; configured as :class:`vessa_sdk.Client` is."""

    __slots__ = ()

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(_vessa_aio.Client(*args, **kwargs))

    def base_url(self, *args: Any, **kwargs: Any) -> str:
        return self._native.base_url(*args, **kwargs)  # type: ignore[no-any-return]

    def get(self, *args: Any, **kwargs: Any) -> AsyncBranch:
        return AsyncBranch(self._native.get(*args, **kwargs))

    create = _remote("create", AsyncBranch)
    branches_json = _remote("branches_json")
    regions_json = _remote("regions_json")
