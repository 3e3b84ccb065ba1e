"""Describes a release wheel and checks that it carries no debug information.

Usage: wheel_report.py WHEEL   (run by ./dev wheel after auditwheel and abi3audit)
Prints the tag, the size, the extension module and each bundled library.
"""

from __future__ import annotations

import io
import sys
import zipfile
from pathlib import Path

from elftools.elf.elffile import ELFFile


def main() -> int:
    wheel = Path(sys.argv[1])
    tag = "-".join(wheel.stem.split("-")[2:])
    print(f"wheel:  {wheel.name}")
    print(f"tag:    {tag}")
    print(f"size:   {wheel.stat().st_size / 1e6:.2f} MB")
    failures = []
    with zipfile.ZipFile(wheel) as zf:
        for info in sorted(zf.infolist(), key=lambda i: i.filename):
            if ".so" not in Path(info.filename).name:
                continue
            elf = ELFFile(io.BytesIO(zf.read(info)))
            debug = [s.name for s in elf.iter_sections() if s.name.startswith((".debug", ".zdebug"))]
            role = "bundled" if ".libs/" in info.filename else "module "
            print(f"{role} {info.filename} ({info.file_size / 1e3:.0f} kB)")
            if debug:
                failures.append(f"{info.filename} carries debug sections {debug}")
    for f in failures:
        print(f"FAIL: {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
