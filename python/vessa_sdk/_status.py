"""The statuses of VMs and snapshots, as ``str`` enums."""

from __future__ import annotations

from enum import Enum

__all__ = ["VmStatus", "SnapshotStatus"]


class _OpenStatus(str, Enum):
    """A status equal to its text; a text this SDK does not know (from a newer
    service) becomes a member of its own instead of failing."""

    def __str__(self) -> str:
        return self.value  # type: ignore[no-any-return]

    @classmethod
    def _missing_(cls, value: object) -> _OpenStatus | None:
        if not isinstance(value, str):
            return None
        member = str.__new__(cls, value)
        member._name_ = value.upper()
        member._value_ = value
        # Kept, so that the same text gives the same member again.
        return cls._value2member_map_.setdefault(value, member)  # type: ignore[return-value]


class VmStatus(_OpenStatus):
    """A VM's lifecycle status."""

    PENDING = "pending"
    STARTING = "starting"
    RUNNING = "running"
    MIGRATING = "migrating"
    SNAPSHOTTING = "snapshotting"
    SLEEPING = "sleeping"
    WAKING = "waking"
    STOPPING = "stopping"
    STOPPED = "stopped"
    FAILED = "failed"
    DELETED = "deleted"
    CREATING = "creating"
    GOLDEN_CAPTURE = "golden_capture"


class SnapshotStatus(_OpenStatus):
    """A snapshot's status."""

    CAPTURING = "capturing"
    READY = "ready"
    FAILED = "failed"
