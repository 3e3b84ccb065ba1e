"""What the service keeps in memory: regions, VMs and everything per VM."""

from __future__ import annotations

import threading
import time
import uuid
from dataclasses import dataclass, field
from typing import Callable

from .files import FileTree
from .messages import SnapshotStatus, VmStatus
from .records import LogEntry, Region, Secret, SnapshotRecord, VmRecord

__all__ = ["DEFAULT_REGIONS", "ServiceState", "Stage", "VmState", "default_schedule"]

_REGION_NAMESPACE = uuid.UUID("5a1d3c4e-0000-4000-8000-000000000000")


def _region(slug: str, display_name: str, status: str) -> Region:
    return Region(uuid.uuid5(_REGION_NAMESPACE, slug), slug, display_name, status)


DEFAULT_REGIONS: tuple[Region, ...] = (
    _region("local-1", "Local 1", "available"),
    _region("eu-1", "Europe 1", "available"),
    _region("us-1", "US East 1", "available"),
    _region("ap-1", "Asia Pacific 1", "maintenance"),
)


def now_ms() -> int:
    return time.time_ns() // 1_000_000


@dataclass(frozen=True)
class Stage:
    """One step of a new VM's life: `status` for `seconds`; None holds it for good."""

    status: VmStatus
    seconds: float | None = None


def default_schedule(ready_after: float) -> list[Stage]:
    """Creating, then starting, each for half of `ready_after`, then running."""
    if ready_after <= 0:
        return [Stage(VmStatus.running)]
    half = ready_after / 2
    return [Stage(VmStatus.creating, half), Stage(VmStatus.starting, half), Stage(VmStatus.running)]


@dataclass
class VmState:
    record: VmRecord
    born: float  # wall-clock seconds; the schedule runs from here
    schedule: list[Stage] | None = None  # None once the status is pinned
    schedule_failure: str | None = None
    stages_entered: int = -1
    files: FileTree = field(default_factory=FileTree)
    secrets: dict[str, Secret] = field(default_factory=dict)
    logs: list[LogEntry] = field(default_factory=list)
    snapshots: list[SnapshotRecord] = field(default_factory=list)

    def log(self, stream: str, message: str, at_ms: int | None = None) -> None:
        self.logs.append(LogEntry(now_ms() if at_ms is None else at_ms, self.record.id,
                                  stream, message))

    def set_status(self, status: VmStatus, at_ms: int | None = None,
                   failure_reason: str | None = None) -> None:
        rec = self.record
        at = now_ms() if at_ms is None else at_ms
        if rec.status == status and failure_reason == rec.failure_reason:
            return
        rec.status = status
        rec.updated_at = at
        if status == VmStatus.running:
            rec.started_at = at
            rec.stopped_at = None
            rec.failure_reason = None
        elif status == VmStatus.stopped:
            rec.stopped_at = at
        elif status == VmStatus.failed:
            rec.failure_reason = failure_reason
        self.log("system", f"status {status.name}", at)

    def advance(self, now: float) -> None:
        """Bring the status up to date with the schedule at `now`."""
        if self.schedule is None:
            return
        t = self.born
        # Every stage reached is entered once, in turn, so the logs show each
        # of them even when nobody looked while it lasted.
        for index, stage in enumerate(self.schedule):
            if index > self.stages_entered:
                self.stages_entered = index
                self.set_status(stage.status, round(t * 1000),
                                self.schedule_failure if stage.status == VmStatus.failed
                                else None)
            if stage.seconds is None or now < t + stage.seconds:
                return
            t += stage.seconds

    def pin(self, status: VmStatus, failure_reason: str | None = None) -> None:
        """Stop the schedule and hold `status`."""
        self.schedule = None
        self.set_status(status, failure_reason=failure_reason)


class ServiceState:
    """All VMs and regions. Hold `lock` while touching anything inside.

    `clock` (seconds since the epoch) drives the VM schedules; tests may
    replace it to step through a schedule without waiting.
    """

    def __init__(self, ready_after: float = 0.4) -> None:
        self.lock = threading.RLock()
        self.clock: Callable[[], float] = time.time
        self.owner_id = uuid.uuid4()
        self.regions: list[Region] = list(DEFAULT_REGIONS)
        self.vms: dict[uuid.UUID, VmState] = {}
        self.ready_after = ready_after
        self.schedule: list[Stage] = default_schedule(ready_after)
        self.schedule_failure: str | None = None
        self._address = 0

    def reset(self) -> None:
        with self.lock:
            self.clock = time.time
            self.regions = list(DEFAULT_REGIONS)
            self.vms.clear()
            self.schedule = default_schedule(self.ready_after)
            self.schedule_failure = None
            self._address = 0

    def set_schedule(self, stages: list[Stage], failure_reason: str | None = None) -> None:
        """The life of VMs created from now on; the last stage must hold for good."""
        if not stages or stages[-1].seconds is not None:
            raise ValueError("the last stage must have no duration")
        with self.lock:
            self.schedule = list(stages)
            self.schedule_failure = failure_reason

    def region(self, slug: str) -> Region | None:
        return next((r for r in self.regions if r.slug == slug), None)

    def _next_address(self) -> int:
        self._address += 1
        return self._address

    def new_vm(self, *, image: str = "ubuntu-24.04", name: str | None = None,
               region: str | None = "local-1", ipv4: bool = False,
               status: VmStatus | None = VmStatus.running,
               failure_reason: str | None = None, vm_id: uuid.UUID | None = None) -> VmState:
        """Add a VM. With `status` None it follows the current schedule from now."""
        with self.lock:
            n = self._next_address()
            now = self.clock()
            ms = round(now * 1000)
            vid = vm_id or uuid.uuid4()
            record = VmRecord(
                id=vid,
                name=name or f"vm-{vid.hex[:8]}",
                image=image,
                status=VmStatus.pending,
                ipv6=f"fd00:7e55::{n:x}",
                ipv4=f"10.64.0.{n % 250 + 2}" if ipv4 else None,
                subdomain=f"{vid.hex[:12]}.vm.local",
                owner_id=self.owner_id,
                created_at=ms,
                updated_at=ms,
                region=None if region is None else self.region(region),
            )
            vm = VmState(record, now)
            vm.files.mkdir("/root")
            vm.files.mkdir("/tmp")
            vm.files.write("/etc/hostname", record.name + "\n")
            vm.log("system", f"created from image {image}")
            if status is None:
                vm.schedule = list(self.schedule)
                vm.schedule_failure = self.schedule_failure
                vm.advance(now)
            else:
                vm.pin(status, failure_reason)
            self.vms[vid] = vm
            return vm

    def get(self, vm_id: uuid.UUID) -> VmState | None:
        with self.lock:
            vm = self.vms.get(vm_id)
            if vm is not None:
                vm.advance(self.clock())
            return vm

    def all_vms(self) -> list[VmState]:
        """Every VM, oldest first, each brought up to date."""
        with self.lock:
            now = self.clock()
            for vm in self.vms.values():
                vm.advance(now)
            return list(self.vms.values())

    def set_status(self, vm_id: uuid.UUID, status: VmStatus,
                   failure_reason: str | None = None) -> None:
        with self.lock:
            vm = self.vms.get(vm_id)
            if vm is None:
                raise KeyError(str(vm_id))
            vm.pin(status, failure_reason)

    def snapshot(self, vm: VmState) -> SnapshotRecord:
        with self.lock:
            parent = vm.snapshots[-1].id if vm.snapshots else None
            sid = uuid.uuid4()
            snap = SnapshotRecord(
                id=sid,
                vm_id=vm.record.id,
                parent_id=parent,
                status=SnapshotStatus.ready,
                memory_mib=vm.record.memory_mib,
                manifest_key=f"snapshots/{vm.record.id}/{sid}.manifest",
                created_at_millis=now_ms(),
            )
            vm.snapshots.append(snap)
            vm.record.snapshot_key = snap.manifest_key
            vm.record.updated_at = snap.created_at_millis
            vm.log("system", f"snapshot {sid} taken")
            return snap
