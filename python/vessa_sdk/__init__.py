"""Python SDK for the vessa VM service.

A :class:`Client` creates, finds and lists VMs (:class:`Branch`), runs commands
in them, reads their logs, reads, writes and lists their files
(:class:`FsHandle`), manages their secrets (:class:`SecretsHandle`) and lists
regions. Methods whose names end in ``_json`` return compact JSON text (typed
by :mod:`vessa_sdk.types`); failures raise the classes of
:mod:`vessa_sdk.errors`, also importable from here; the SDK logs to the
``vessa_sdk`` loggers.
"""

from ._tracing import instrument as instrument
from ._vessa_sdk import Branch, Client, FsHandle, SecretsHandle, __version__

# Re-exported by name; `__all__` stays the extension module's own.
from .errors import AuthenticationError as AuthenticationError
from .errors import CapacityError as CapacityError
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

__all__ = ["Client", "Branch", "FsHandle", "SecretsHandle", "__version__"]
