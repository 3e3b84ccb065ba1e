"""The musl symbol floor of scripts/check_wheel.py, which otherwise runs only
under ./dev wheel --target musllinux_*: musl versions no symbol, so the check
compares what the wheel's files import with what the floor's C library
defines. Shown on small libraries built here by the system's compiler."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))

# The wheel tools (pyelftools comes with auditwheel) are in the development
# environment only, not in the other interpreters' test environments.
pytest.importorskip("elftools")
from check_wheel import missing_from_musl  # noqa: E402

pytestmark = pytest.mark.skipif(shutil.which("cc") is None, reason="needs a C compiler")


def shared(tmp: Path, name: str, source: str, *links: Path) -> Path:
    (tmp / f"{name}.c").write_text(source)
    out = tmp / f"lib{name}.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-nostdlib", "-o", str(out), str(tmp / f"{name}.c"), *map(str, links)],
                   check=True)
    return out


def test_only_a_function_the_floor_lacks_is_reported(tmp_path: Path) -> None:
    # The floor's libc has read_it; newer_fn came in a later release.
    libc = shared(tmp_path, "c_floor", "int read_it(void) { return 0; }\n")
    # A bundled library defines helper for the module.
    bundled = shared(tmp_path, "bundled", "int helper(void) { return 1; }\n")
    module = shared(tmp_path, "module", """
        int read_it(void); int newer_fn(void); int helper(void); int PyLong_FromLong(long);
        __attribute__((weak)) int maybe_there(void);
        int use(void) {
            return read_it() + newer_fn() + helper() + PyLong_FromLong(1) + (maybe_there ? maybe_there() : 0);
        }
        """)
    assert missing_from_musl([module, bundled], libc) == ["newer_fn"]
    assert missing_from_musl([module], libc) == ["helper", "newer_fn"]
