"""Checks that one built wheel imports and exposes the whole API under every
CPython that pyenv provides from 3.10 on.

Usage: check_wheel.py WHEEL   (run by ./dev test after abi3audit)
       check_wheel.py --symbols-only [--musl-libc LIBC] WHEEL   (a wheel for
       another platform: only the symbol floor of its tag, nothing is
       imported; LIBC: the C library of a musllinux wheel's floor)
"""

from __future__ import annotations

import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

from elftools.elf.elffile import ELFFile

WANTED = ("3.10", "3.11", "3.12", "3.13")

PROBE = r'''
import inspect, sys
import vessa_sdk
from vessa_sdk import _vessa_sdk as m

assert m.__version__ == "0.1.0", m.__version__
HANDLES = ["Client", "Branch", "FsHandle", "SecretsHandle"]
RECORDS = ["Region", "VmInfo", "Commit", "ExecResult", "LogEntry", "Secret", "FsEntry"]
assert m.__all__ == [*HANDLES, "__version__", *RECORDS], m.__all__
assert vessa_sdk.__all__[:len(m.__all__)] == m.__all__, vessa_sdk.__all__
rest = vessa_sdk.__all__[len(m.__all__):]
assert rest[:2] == ["VmStatus", "SnapshotStatus"], rest
assert all(issubclass(getattr(vessa_sdk, name), vessa_sdk.VessaError) for name in rest[2:])
# Every method's text signature parses under this interpreter; the methods
# and their signatures are the module's own (the test suite holds them
# against the stubs).
for cls_name in HANDLES:
    cls = getattr(m, cls_name)
    assert cls.__name__ == cls_name
    for name, member in vars(cls).items():
        if not name.startswith("_") and callable(member):
            inspect.signature(member)
    if cls_name != "Client":
        try:
            cls()
        except TypeError as e:
            assert str(e) == f"No constructor defined for {cls_name}", e
        else:
            raise AssertionError(f"{cls_name}() constructed")
assert str(inspect.signature(m.Client)) == "(token=None, base_url=None)"
assert isinstance(m.Branch.id, property) or type(m.Branch.id).__name__ == "getset_descriptor"

# The asyncio module: loads, and one call completes its future (refused at once).
import asyncio
from vessa_sdk import aio
for cls_name in HANDLES:
    public = {name for name in vars(getattr(m, cls_name)) if not name.startswith("_")}
    assert public <= set(dir(getattr(aio, "Async" + cls_name))), cls_name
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


def newest_allowed(wheel: str) -> dict[str, tuple[int, ...] | None]:
    """The newest glibc and libstdc++ symbol versions a wheel may bind, from
    its tag (None: none at all). The native wheel is manylinux_2_34: a symbol
    of a newer glibc or libstdc++ (g++ 12's untimed condition_variable::wait,
    say) would move its tag. The cross-built wheels link zig's libc++ in, so
    they bind no libstdc++; the musl ones bind no glibc either."""
    if "manylinux_2_28" in wheel:
        return {"GLIBC": (2, 28), "GLIBCXX": None}
    if "musllinux" in wheel:
        return {"GLIBC": None, "GLIBCXX": None}
    return {"GLIBC": (2, 34), "GLIBCXX": (3, 4, 29)}


def versioned_imports(path: Path) -> list[tuple[str, str]]:
    """(version, symbol) for each undefined dynamic symbol bound to a
    version; read from the ELF file, so any architecture's."""
    with path.open("rb") as f:
        elf = ELFFile(f)
        dynsym, versym = elf.get_section_by_name(".dynsym"), elf.get_section_by_name(".gnu.version")
        verneed = elf.get_section_by_name(".gnu.version_r")
        if dynsym is None or versym is None or verneed is None:
            return []
        names = {aux["vna_other"]: aux.name for _, auxes in verneed.iter_versions() for aux in auxes}
        return [(names[ndx], sym.name) for i, sym in enumerate(dynsym.iter_symbols())
                if sym["st_shndx"] == "SHN_UNDEF" and (ndx := versym.get_symbol(i)["ndx"]) in names]


def too_new_symbols(library: Path, newest: dict[str, tuple[int, ...] | None]) -> list[str]:
    found = []
    for version, symbol in versioned_imports(library):
        name, _, number = version.partition("_")
        if name not in newest or not number[:1].isdigit():
            continue
        limit = newest[name]
        if limit is None or tuple(int(p) for p in number.split(".")) > limit:
            found.append(f"{version} {symbol}")
    return found


def dynamic_symbols(path: Path) -> tuple[set[str], set[str]]:
    """(defined, strongly imported) dynamic symbol names of an ELF file."""
    with path.open("rb") as f:
        dynsym = ELFFile(f).get_section_by_name(".dynsym")
        defined, imported = set(), set()
        for sym in dynsym.iter_symbols() if dynsym is not None else ():
            if not sym.name:
                continue
            if sym["st_shndx"] != "SHN_UNDEF":
                defined.add(sym.name)
            elif sym["st_info"]["bind"] != "STB_WEAK":
                imported.add(sym.name)
        return defined, imported


def missing_from_musl(libraries: list[Path], libc: Path) -> list[str]:
    """Imports of the wheel's files that neither the wheel nor the floor's
    musl defines, the interpreter's own API aside. musl versions no symbol:
    a function of a newer musl (preadv2, say) would only show at load."""
    defined, imported = dynamic_symbols(libc)
    for library in libraries:
        d, i = dynamic_symbols(library)
        defined |= d
        imported |= i
    return sorted(s for s in imported - defined if not s.startswith(("Py", "_Py")))


def check_symbols(root: Path, wheel: str, musl_libc: Path | None = None) -> int:
    """Every ELF file of the unpacked wheel (modules and bundled libraries)
    against the tag's floor; returns the number of failures."""
    failures = 0
    newest = newest_allowed(wheel)
    libraries = sorted(p for p in root.rglob("*.so*") if p.is_file())
    for library in libraries:
        for symbol in too_new_symbols(library, newest):
            print(f"FAIL {library.name} needs {symbol}")
            failures += 1
    if "musllinux" in wheel:
        if musl_libc is None:
            print("FAIL a musllinux wheel needs --musl-libc")
            return failures + 1
        for symbol in missing_from_musl(libraries, musl_libc):
            print(f"FAIL {symbol} is not in {musl_libc.name}")
            failures += 1
    return failures


def main() -> int:
    symbols_only = sys.argv[1] == "--symbols-only"
    musl_libc = Path(sys.argv[sys.argv.index("--musl-libc") + 1]) if "--musl-libc" in sys.argv else None
    wheel = Path(sys.argv[-1])
    assert wheel.name.endswith("-cp310-abi3-linux_x86_64.whl") or "-cp310-abi3-" in wheel.name, wheel.name
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        with zipfile.ZipFile(wheel) as zf:
            zf.extractall(tmp)
        failures += check_symbols(Path(tmp), wheel.name, musl_libc)
        if symbols_only:
            print(f"{'FAIL' if failures else 'ok'}: symbol floor of {wheel.name}")
            return 1 if failures else 0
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
