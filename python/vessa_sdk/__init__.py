"""Python SDK for the vessa VM service.

A :class:`Client` creates, finds and lists VMs (:class:`Branch`), runs commands
in them, reads their logs, reads, writes and lists their files
(:class:`FsHandle`), manages their secrets (:class:`SecretsHandle`) and lists
regions. Methods whose names end in ``_json`` return compact JSON text (typed
by :mod:`vessa_sdk.types`); failures raise the classes of
:mod:`vessa_sdk.errors`; the SDK logs to the ``vessa_sdk`` loggers.
"""

from ._vessa_sdk import Branch, Client, FsHandle, SecretsHandle, __version__
from .errors import (
    AuthenticationError,
    CapacityError,
    ConflictError,
    ConnectionError,
    InvalidRequestError,
    NotFoundError,
    PaymentRequiredError,
    ProtocolError,
    RateLimitedError,
    ServerError,
    TimeoutError,
    TransportError,
    VessaError,
    VmStartError,
)

__all__ = [
    "Client",
    "Branch",
    "FsHandle",
    "SecretsHandle",
    "__version__",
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
]
