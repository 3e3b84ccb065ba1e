"""The Python half of the bridge from the SDK's native log events to
:mod:`logging`. The extension module calls into it with the lock held:
`attach` once at import, `thresholds` whenever levels may have changed, and
`deliver` with batches of queued records. Each extension module of the
package (blocking and asyncio) carries its own native half and attaches it.

Only the standard library is imported here: this runs while the package is
still being imported.
"""

from __future__ import annotations

import atexit
import logging
from collections.abc import Callable, Iterable, Sequence
from typing import Any

ROOT = "vessa_sdk"

# LogRecord attributes that `extra` may not overwrite.
_RESERVED = frozenset(logging.makeLogRecord({}).__dict__) | {"message", "asctime"}

_refreshers: list[Callable[[], None]] = []
_enablers: list[Callable[[bool], None]] = []


def attach(refresh: Callable[[], None], finish: Callable[[], None], set_enabled: Callable[[bool], None]) -> None:
    """Hooks the native bridge to logging's own cache invalidation and to
    interpreter exit. `refresh` re-reads the levels; `finish` stops delivery
    for good; `set_enabled` switches the bridge (benchmarks compare both)."""
    _refreshers.append(refresh)
    _enablers.append(set_enabled)
    # A library adds no output of its own: without this, warnings would reach
    # logging's last-resort handler on stderr when the program configures nothing.
    logging.getLogger(ROOT).addHandler(logging.NullHandler())

    # logging clears its cached effective levels whenever a level changes
    # (setLevel, logging.disable, dictConfig/fileConfig); our cache follows.
    manager = logging.Logger.manager
    clear = getattr(manager, "_clear_cache", None)
    if clear is not None and not getattr(clear, "_vessa_sdk_hook", False):

        def _clear_cache() -> None:
            clear()
            for refresh_levels in _refreshers:
                refresh_levels()

        _clear_cache._vessa_sdk_hook = True  # type: ignore[attr-defined]
        setattr(manager, "_clear_cache", _clear_cache)  # noqa: B010 - a private hook typeshed does not know
    atexit.register(finish)


def set_enabled(enabled: bool) -> None:
    """Switches the bridge on or off (off: the SDK logs nowhere, as before)."""
    for switch in _enablers:
        switch(enabled)


def thresholds(names: Sequence[str]) -> list[int]:
    """For each logger name, the lowest `logging` level it would handle."""
    disable = logging.Logger.manager.disable
    return [max(logging.getLogger(name).getEffectiveLevel(), disable + 1) for name in names]


def deliver(records: Iterable[tuple[str, int, str, str | None, dict[str, Any]]]) -> None:
    """Hands queued native records to their loggers. A handler that raises
    costs only that record at that handler, which reports it through its
    `handleError` as `logging`'s own handlers do; every other record and
    handler is served. What escapes even that (a raising filter or
    `handleError`) is raised once the whole batch is through."""
    escaped: BaseException | None = None
    for name, level, message, span, fields in records:
        logger = logging.getLogger(name)
        if not logger.isEnabledFor(level):
            continue
        extra = {key: value for key, value in fields.items() if key not in _RESERVED}
        extra["vessa_fields"] = fields
        extra["vessa_span"] = span
        try:
            record = logger.makeRecord(name, level, "(native)", 0, message, (), None, extra=extra)
            _handle(logger, record)
        except Exception as e:  # noqa: BLE001 - raised after the batch
            escaped = escaped or e
    if escaped is not None:
        raise escaped


def _handle(logger: logging.Logger, record: logging.LogRecord) -> None:
    """`Logger.handle`, with each handler's failure kept to that handler."""
    if logger.disabled:
        return
    kept = logger.filter(record)
    if not kept:
        return
    if isinstance(kept, logging.LogRecord):  # a filter may replace the record
        record = kept
    found = False
    current: logging.Logger | None = logger
    while current is not None:
        for handler in current.handlers:
            found = True
            if record.levelno >= handler.level:
                try:
                    handler.handle(record)
                except Exception:  # noqa: BLE001 - reported as logging reports it
                    handler.handleError(record)
        current = current.parent if current.propagate else None
    if not found and logging.lastResort is not None and record.levelno >= logging.lastResort.level:
        logging.lastResort.handle(record)
