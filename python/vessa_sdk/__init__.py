"""Python SDK for the vessa VM service.

A :class:`Client` creates, finds and lists VMs (:class:`Branch`), runs commands
in them, reads their logs, reads, writes and lists their files
(:class:`FsHandle`), manages their secrets (:class:`SecretsHandle`) and lists
regions. Methods whose names end in ``_json`` return compact JSON text (typed
by :mod:`vessa_sdk.types`); failures raise the classes of
:mod:`vessa_sdk.errors`, also importable from here; the SDK logs to the
``vessa_sdk`` loggers.
"""

from ._vessa_sdk import Branch, Client, FsHandle, SecretsHandle, __version__
from ._vessa_sdk import Commit, ExecResult, FsEntry, LogEntry, Region, Secret, VmInfo

# The status enums, the error classes and the `errors` and `types` modules
# are loaded on first use (`__getattr__` below): a program that only makes calls which succeed
# never needs them, nor the `typing` machinery they import. Type checkers see
# the names as plain re-exports.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from . import errors as errors
    from ._status import SnapshotStatus as SnapshotStatus
    from ._status import VmStatus as VmStatus
    from ._tracing import instrument as instrument
    from . import types as types
    from .errors import AuthenticationError as AuthenticationError
    from .errors import ClientClosedError as ClientClosedError
    from .errors import CapacityError as CapacityError
    from .errors import CommandError as CommandError
    from .errors import ConflictError as ConflictError
    from .errors import ConnectionError as ConnectionError
    from .errors import InvalidRequestError as InvalidRequestError
    from .errors import NotFoundError as NotFoundError
    from .errors import PaymentRequiredError as PaymentRequiredError
    from .errors import ProtocolError as ProtocolError
    from .errors import RateLimitedError as RateLimitedError
    from .errors import ServerError as ServerError
    from .errors import TimeoutError as TimeoutError
    from .errors import TransportError as TransportError
    from .errors import VessaError as VessaError
    from .errors import VmStartError as VmStartError

# The extension module's names first, in its order, then the status enums
# and the error classes, so that `from vessa_sdk import *` brings what a
# program reads and catches.
# `ConnectionError` and `TimeoutError` stay out: a star import would shadow
# the builtins they extend (`vessa_sdk.TimeoutError` still works).
__all__ = [
    "Client", "Branch", "FsHandle", "SecretsHandle", "__version__",
    "Region", "VmInfo", "Commit", "ExecResult", "LogEntry", "Secret", "FsEntry",
    "VmStatus", "SnapshotStatus",
    "VessaError", "AuthenticationError", "PaymentRequiredError", "NotFoundError", "ConflictError",
    "RateLimitedError", "InvalidRequestError", "CapacityError", "ServerError", "TransportError",
    "VmStartError", "ProtocolError", "ClientClosedError", "CommandError",
]

_SUBMODULES = ("errors", "types")
_STATUSES = ("VmStatus", "SnapshotStatus")


def _error_classes() -> dict[str, type]:
    from . import errors

    return {name: value for name, value in vars(errors).items()
            if isinstance(value, type) and issubclass(value, errors.VessaError)}


def _lazy_attribute(name: str) -> object:
    value: object
    if name in _SUBMODULES:
        from importlib import import_module

        value = import_module(f"{__name__}.{name}")
    elif name in _STATUSES:  # `enum` loads with the first status
        from . import _status

        value = getattr(_status, name)
    elif name == "instrument":  # the tracing module loads with its first use
        from ._tracing import instrument

        value = instrument
    elif name.endswith("Error") and name in (classes := _error_classes()):
        value = classes[name]
    else:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = value  # later look-ups find it without coming here
    return value


def _names() -> list[str]:
    return sorted({*globals(), *_SUBMODULES, *_STATUSES, *_error_classes(), "instrument"})


# Bound at run time only: type checkers keep reporting unknown names.
if not TYPE_CHECKING:
    __getattr__ = _lazy_attribute
    __dir__ = _names
del TYPE_CHECKING
