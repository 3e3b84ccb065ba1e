"""An in-memory file tree, one per VM."""

from __future__ import annotations

import posixpath
import time
from dataclasses import dataclass

from .records import FsEntry

__all__ = ["FileTree", "FsError"]

DIR_MODE = 0o755
FILE_MODE = 0o644


class FsError(Exception):
    """`kind` is one of "not_found", "not_dir", "is_dir", "invalid"."""

    def __init__(self, kind: str, path: str, message: str) -> None:
        super().__init__(message)
        self.kind = kind
        self.path = path


@dataclass
class _Node:
    is_dir: bool
    mode: int
    mtime_ns: int
    text: str = ""


def normalize(path: str, cwd: str = "/") -> str:
    """Absolute, normalised path; relative ones are taken from `cwd`."""
    if not path:
        raise FsError("invalid", path, "path is empty")
    if "\x00" in path:
        raise FsError("invalid", path, "path contains a NUL byte")
    joined = posixpath.normpath(posixpath.join(cwd, path))
    # normpath keeps a leading "//" (POSIX allows it a meaning); we give it none.
    return "/" + joined.lstrip("/")


class FileTree:
    def __init__(self) -> None:
        self._nodes: dict[str, _Node] = {"/": _Node(True, DIR_MODE, time.time_ns())}

    def _node(self, path: str) -> _Node:
        node = self._nodes.get(path)
        if node is None:
            raise FsError("not_found", path, f"{path}: no such file or directory")
        return node

    def exists(self, path: str) -> bool:
        return path in self._nodes

    def is_dir(self, path: str) -> bool:
        node = self._nodes.get(path)
        return node is not None and node.is_dir

    def mkdir(self, path: str) -> None:
        """Create `path` and its missing parents, like `mkdir -p`."""
        parts = [p for p in path.split("/") if p]
        current = ""
        for part in parts:
            current += "/" + part
            node = self._nodes.get(current)
            if node is None:
                self._nodes[current] = _Node(True, DIR_MODE, time.time_ns())
            elif not node.is_dir:
                raise FsError("not_dir", current, f"{current}: not a directory")

    def write(self, path: str, text: str, mode: int | None = None) -> int:
        """Replace the file's content (creating it and its parents); returns bytes written."""
        node = self._nodes.get(path)
        if node is not None and node.is_dir:
            raise FsError("is_dir", path, f"{path}: is a directory")
        self.mkdir(posixpath.dirname(path))
        now = time.time_ns()
        if node is None:
            self._nodes[path] = _Node(False, FILE_MODE if mode is None else mode, now, text)
        else:
            node.text = text
            node.mtime_ns = now
            if mode is not None:
                node.mode = mode
        return len(text.encode())

    def read(self, path: str) -> str:
        node = self._node(path)
        if node.is_dir:
            raise FsError("is_dir", path, f"{path}: is a directory")
        return node.text

    def list(self, path: str) -> list[FsEntry]:
        """Entries directly inside the directory `path`, sorted by name."""
        node = self._node(path)
        if not node.is_dir:
            raise FsError("not_dir", path, f"{path}: not a directory")
        prefix = path.rstrip("/") + "/"
        entries = []
        for child, child_node in self._nodes.items():
            if child != "/" and child.startswith(prefix) and "/" not in child[len(prefix):]:
                entries.append(
                    FsEntry(
                        name=child[len(prefix):],
                        size=len(child_node.text.encode()),
                        mode=child_node.mode,
                        mtime_ns=child_node.mtime_ns,
                        is_dir=child_node.is_dir,
                    )
                )
        return sorted(entries, key=lambda e: e.name)
