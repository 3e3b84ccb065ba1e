"""Exceptions raised by the SDK, grouped by what a caller does about them.

Every failure of a call to the service raises a :class:`VessaError`, itself a
:class:`RuntimeError`, whose text is the SDK's message. The subclass tells
the failures apart::

    try:
        vm = client.get(vm_id)
    except NotFoundError:
        vm = None
    except RateLimitedError as e:
        time.sleep(e.retry_after or 1.0)

Attributes of every instance: ``kind`` (the SDK error kind, such as
``"VmNotFound"``, or None for failures that are not the service's),
``status`` (the HTTP status of the answer, or None), ``request_id`` (the
``x-request-id`` the call sent, or None), ``retry_after`` (seconds, for rate
limits) and ``debug`` (the service's trace of an ``InternalDetailed`` error).
The causes behind a message travel as exception notes (``__notes__``).
"""

from __future__ import annotations

import builtins
import sys

from ._vessa_sdk import _error_kinds

# For annotations only: importing `typing` and the document types would cost
# the first failure (or `from vessa_sdk import NotFoundError`) several
# milliseconds.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from ._vessa_sdk import ExecResult
    from .types import DebugInfo
del TYPE_CHECKING

__all__ = [
    "VessaError",
    "AuthenticationError",
    "PaymentRequiredError",
    "NotFoundError",
    "ConflictError",
    "RateLimitedError",
    "InvalidRequestError",
    "CapacityError",
    "ServerError",
    "TransportError",
    "ConnectionError",
    "TimeoutError",
    "VmStartError",
    "ProtocolError",
    "ClientClosedError",
    "CommandError",
    "class_for_kind",
]


class VessaError(RuntimeError):
    """A call to the service failed; ``str(e)`` is the SDK's message."""

    kind: str | None
    status: int | None
    request_id: str | None
    retry_after: float | None
    debug: DebugInfo | None

    def __init__(
        self,
        message: str,
        *,
        kind: str | None = None,
        status: int | None = None,
        request_id: str | None = None,
        retry_after: float | None = None,
        debug: DebugInfo | None = None,
    ) -> None:
        super().__init__(message)
        self.kind = kind
        self.status = status
        self.request_id = request_id
        self.retry_after = retry_after
        self.debug = debug


class AuthenticationError(VessaError):
    """The token was refused (401, ``Unauthorized``, ``Forbidden``)."""


class PaymentRequiredError(VessaError):
    """The account has no credits left (402, ``PaymentRequired``)."""


class NotFoundError(VessaError):
    """A VM, volume, snapshot, branch or commit does not exist."""


class ConflictError(VessaError):
    """The request conflicts with the resource's current state."""


class RateLimitedError(VessaError):
    """Too many requests; ``retry_after`` says how many seconds to wait, when known."""


class InvalidRequestError(VessaError):
    """The service refused the request as invalid or unsupported."""


class CapacityError(VessaError):
    """The platform has no capacity for the request now."""


class ServerError(VessaError):
    """The service failed (5xx, ``Internal``, ``InternalDetailed``)."""


class TransportError(VessaError):
    """The request did not complete at the transport level."""


class ConnectionError(TransportError, builtins.ConnectionError):  # noqa: A001 - mirrors the builtin on purpose
    """The service could not be reached."""


class TimeoutError(TransportError, builtins.TimeoutError):  # noqa: A001 - mirrors the builtin on purpose
    """No answer came within the request timeout."""


class VmStartError(VessaError):
    """A VM failed to start or did not become ready in time. ``vm_id`` is the
    VM's id (it is not deleted); ``reason`` the service's failure reason, or
    None when the VM did not fail but was not running in time (or the service
    gave none)."""

    vm_id: str | None
    reason: str | None

    def __init__(self, message: str, *, vm_id: str | None = None, reason: str | None = None, **kwargs: Any) -> None:
        super().__init__(message, **kwargs)
        self.vm_id = vm_id
        self.reason = reason


class ProtocolError(VessaError):
    """A message could not be encoded, decoded or read."""


class ClientClosedError(VessaError):
    """The client was closed (``Client.close()``, the end of its ``with``
    block): a call on it, or on a Branch or handle derived from it, fails at
    once and sends nothing."""


class CommandError(VessaError):
    """A command run by ``Branch.exec(..., check=True)`` exited with a non-zero
    code; ``result`` is its :class:`~vessa_sdk.ExecResult` (the call itself
    succeeded, so ``kind``, ``status`` and ``request_id`` are None)."""

    result: ExecResult

    def __init__(self, result: ExecResult) -> None:
        super().__init__(f"command exited with code {result.exit_code}")
        self.result = result

    def __reduce__(self) -> tuple[type[CommandError], tuple[ExecResult]]:
        return type(self), (self.result,)


# The class of each SDK error kind, as the SDK's own list of kinds names it
# (VessaError for the kinds decided by the variant or the status below).
_BY_KIND: dict[str, type[VessaError]] = {name: globals()[cls] for name, _, cls in _error_kinds}

# Kind "Rpc": the service's error document, by variant.
_BY_VARIANT: dict[str, type[VessaError]] = {
    "Unauthorized": AuthenticationError,
    "Forbidden": AuthenticationError,
    "NotFound": NotFoundError,
    "PaymentRequired": PaymentRequiredError,
    "InvalidRequest": InvalidRequestError,
    "UnsupportedOp": InvalidRequestError,
    "Internal": ServerError,
    "InternalDetailed": ServerError,
    "RateLimited": RateLimitedError,
    "Conflict": ConflictError,
    "CapacityExhausted": CapacityError,
}

# Kinds "RpcStatus" and "EndpointStatus": an answer without an error document.
_BY_STATUS: dict[int, type[VessaError]] = {
    400: InvalidRequestError,
    401: AuthenticationError,
    402: PaymentRequiredError,
    403: AuthenticationError,
    404: NotFoundError,
    409: ConflictError,
    422: InvalidRequestError,
    429: RateLimitedError,
}


def class_for_kind(kind: str | None, *, variant: str | None = None, status: int | None = None) -> type[VessaError]:
    """The class raised for an SDK error kind (with the error document's
    variant for kind ``"Rpc"``, the HTTP status for the status kinds)."""
    if kind == "Rpc" and variant is not None:
        return _BY_VARIANT.get(variant, VessaError)
    if kind in ("RpcStatus", "EndpointStatus") and status is not None:
        if status >= 500:
            return ServerError
        return _BY_STATUS.get(status, VessaError)
    if kind is None:
        return VessaError
    return _BY_KIND.get(kind, VessaError)


def _from_native(message: str, kind: str | None, details: dict[str, Any]) -> VessaError:
    # Called by the extension module with the lock held; `details` holds only
    # what the failure carries (see the extension's error mapper).
    status = details.get("status")
    if kind is None and details.get("category") == "protocol":
        cls: type[VessaError] = ProtocolError
    elif kind is None and details.get("category") == "closed":
        cls = ClientClosedError
    elif kind == "Connection" and details.get("timed_out"):
        cls = TimeoutError
    else:
        cls = class_for_kind(kind, variant=details.get("variant"), status=status)
    retry_ms = details.get("retry_after_ms")
    extra: dict[str, Any] = {}
    if issubclass(cls, VmStartError):
        extra = {"vm_id": details.get("vm_id"), "reason": details.get("reason")}
    error = cls(
        message,
        kind=kind,
        status=status,
        request_id=details.get("request_id"),
        retry_after=None if retry_ms is None else retry_ms / 1000.0,
        debug=details.get("debug"),
        **extra,
    )
    causes = details.get("causes") or []
    if causes:
        _add_notes(error, [f"caused by: {cause}" for cause in causes])
    _log_failure(error)
    return error


def _log_failure(error: VessaError) -> None:
    # One record per failed call, so that a program which logs rather than
    # catches still sees it: ERROR when the service could not be reached or
    # understood, WARNING when it refused. Only once the program uses
    # `logging`; the SDK never imports it for this.
    logging = sys.modules.get("logging")
    if logging is None:
        return
    logger = logging.getLogger("vessa_sdk.client")
    level = logging.ERROR if isinstance(error, (TransportError, ProtocolError)) else logging.WARNING
    if logger.isEnabledFor(level):
        # The text, not the exception: a record kept by a handler must not
        # keep the traceback (and the frames and futures it holds) alive.
        logger.log(level, "%s: %s", type(error).__name__, str(error),
                   extra={"request_id": error.request_id, "status": error.status, "kind": error.kind})


def _add_notes(error: BaseException, notes: list[str]) -> None:
    # Also called by the extension module. Before 3.11 the notes are only
    # stored (`__notes__`, as `add_note` would); tracebacks there do not show them.
    if sys.version_info >= (3, 11):
        for note in notes:
            error.add_note(note)
    else:
        error.__notes__ = [*getattr(error, "__notes__", ()), *notes]
