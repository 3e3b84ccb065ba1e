"""Checks that one built wheel imports and exposes the whole API under every
CPython that pyenv provides from 3.10 on.

Usage: check_wheel.py WHEEL   (run by ./dev test after abi3audit)
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

WANTED = ("3.10", "3.11", "3.12", "3.13")

PROBE = r'''
import inspect, sys
import vessa_sdk
from vessa_sdk import _vessa_sdk as m

assert m.__version__ == "0.1.0", m.__version__
assert m.__all__ == ["Client", "Branch", "FsHandle", "SecretsHandle", "__version__"], m.__all__
assert vessa_sdk.__all__ == m.__all__
expected = {
    "Client": {
        None: "(token=None, base_url=None)",
        "base_url": "(self, /)",
        "get": "(self, /, id)",
        "create": "(self, /, image, region, name=None, ipv4=None, wait_until_ready=True, disable_golden=False)",
        "branches_json": "(self, /)",
        "regions_json": "(self, /)",
    },
    "Branch": {
        "get_json": "(self, /)", "delete": "(self, /)", "pause_json": "(self, /)",
        "commit_json": "(self, /)", "exec_json": "(self, /, command, working_dir=None)",
        "log_json": "(self, /)", "fs": "(self, /)", "secrets": "(self, /)",
        "logs_json": "(self, /, limit, since=None, stream=None)",
    },
    "FsHandle": {
        "read_json": "(self, /, path)", "write_json": "(self, /, path, text, mode=None)",
        "list_json": "(self, /, path)",
    },
    "SecretsHandle": {
        "set": "(self, /, key, value)", "delete": "(self, /, key)", "list_json": "(self, /)",
    },
}
for cls_name, members in expected.items():
    cls = getattr(m, cls_name)
    assert cls.__name__ == cls_name
    for member, sig in members.items():
        target = cls if member is None else getattr(cls, member)
        got = str(inspect.signature(target))
        assert got == sig, (cls_name, member, got, sig)
    if cls_name != "Client":
        try:
            cls()
        except TypeError as e:
            assert str(e) == f"No constructor defined for {cls_name}", e
        else:
            raise AssertionError(f"{cls_name}() constructed")
assert isinstance(m.Branch.id, property) or type(m.Branch.id).__name__ == "getset_descriptor"

# The asyncio module: loads, and one call completes its future (refused at once).
import asyncio
from vessa_sdk import aio
for cls_name, members in expected.items():
    cls = getattr(aio, "Async" + cls_name)
    for member in members:
        if member is not None:
            assert hasattr(cls, member), (cls_name, member)
async def refused():
    try:
        await aio.AsyncClient(token="t", base_url="http://127.0.0.1:9").regions_json()
    except vessa_sdk.ConnectionError:
        return
    raise AssertionError("connected to the discard port")
asyncio.run(refused())
print(f"ok {sys.version.split()[0]}")
'''


def interpreters() -> list[tuple[str, str | None]]:
    found = []
    for version in WANTED:
        try:
            prefix = subprocess.run(["pyenv", "prefix", version], capture_output=True, text=True,
                                    check=True).stdout.strip().splitlines()[-1]
            found.append((version, str(Path(prefix) / "bin" / "python3")))
        except (OSError, subprocess.CalledProcessError, IndexError):
            found.append((version, None))
    return found


# The release wheel is manylinux_2_34: a symbol of a newer glibc or libstdc++
# (g++ 12's untimed condition_variable::wait, say) would move its tag.
NEWEST = {"GLIBC": (2, 34), "GLIBCXX": (3, 4, 29)}


def too_new_symbols(module: Path) -> list[str]:
    dump = subprocess.run(["objdump", "-T", str(module)], capture_output=True, text=True, check=True).stdout
    found = []
    for line in dump.splitlines():
        for name, newest in NEWEST.items():
            marker = f"({name}_"
            if marker not in line:
                continue
            version = line.split(marker, 1)[1].split(")", 1)[0]
            if tuple(int(p) for p in version.split(".")) > newest:
                found.append(f"{name}_{version} {line.split()[-1]}")
    return found


def main() -> int:
    wheel = Path(sys.argv[1])
    assert wheel.name.endswith("-cp310-abi3-linux_x86_64.whl") or "-cp310-abi3-" in wheel.name, wheel.name
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        with zipfile.ZipFile(wheel) as zf:
            zf.extractall(tmp)
        for module in sorted((Path(tmp) / "vessa_sdk").glob("*.so")):
            for symbol in too_new_symbols(module):
                print(f"FAIL {module.name} needs {symbol}")
                failures += 1
        for version, python in interpreters():
            if python is None:
                print(f"FAIL {version}: interpreter not found (pyenv)")
                failures += 1
                continue
            run = subprocess.run([python, "-I", "-c", f"import sys; sys.path.insert(0, {tmp!r})\n" + PROBE],
                                 capture_output=True, text=True, cwd=tmp)
            if run.returncode == 0:
                print(run.stdout.strip())
            else:
                print(f"FAIL {version}:\n{run.stdout}{run.stderr}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
