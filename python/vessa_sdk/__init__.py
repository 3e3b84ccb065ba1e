"""Python SDK for the vessa VM service.

A :class:`Client` creates, finds and lists VMs (:class:`Branch`), runs commands
in them, reads their logs, reads, writes and lists their files
(:class:`FsHandle`), manages their secrets (:class:`SecretsHandle`) and lists
regions. Methods whose names end in ``_json`` return compact JSON text.
"""

from ._vessa_sdk import Branch, Client, FsHandle, SecretsHandle, __version__

__all__ = ["Client", "Branch", "FsHandle", "SecretsHandle", "__version__"]
