"""Makes a minimal musl root file system for the musllinux install test and
prints its path.

Usage: musl_root.py TARGET   (TARGET: musllinux_1_2_x86_64 or _aarch64; run
by ./dev install-test --target TARGET)

No musl distribution's package registry is reachable from here, so the root
is assembled from what is: Debian's `musl` binary package for the
architecture (the C library and its dynamic loader, /lib/ld-musl-ARCH.so.1,
musl 1.2.3 as in Alpine 3.17) and CPython 3.11 from Debian's python3.11
source package, cross-built for the target by the same zig toolchain as the
wheel (with zlib from Debian's source package, which pip needs to read a
wheel). Nothing else is in it: no shell, no compiler, no headers are
installed. Made once into build/minroot/musl-ARCH; aarch64 runs emulated.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import cross_deps  # noqa: E402  (same directory)
from cross_deps import CROSS, ROOT, TARGETS, log, run  # noqa: E402

PYTHON = "3.11.2-6+deb12u8"  # Debian bookworm's python3.11 source
ZLIB = "1:1.2.13.dfsg-1"
cross_deps.SOURCES.update({"python3.11": ("bookworm", PYTHON), "zlib": ("bookworm", ZLIB)})


def zlib(tag: str, bindir: Path) -> Path:
    prefix = CROSS / tag / f"zlib-{ZLIB.replace(':', '_')}"
    if (prefix / ".done").exists():
        return prefix
    work = CROSS / tag / "work" / "zlib"
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(cross_deps.source_tree("zlib"), work, symlinks=True)
    logfile = CROSS / tag / "zlib.log"
    logfile.write_text("")
    env = dict(os.environ, CC=str(bindir / "cc"), AR=str(bindir / "ar"), RANLIB=str(bindir / "ranlib"),
               CFLAGS=cross_deps.CFLAGS)
    run(["./configure", "--static", f"--prefix={prefix}"], work, logfile, env)
    run(["make", f"-j{os.environ.get('JOBS', '2')}", "libz.a"], work, logfile, env)
    run(["make", "install"], work, logfile, env)
    (prefix / ".done").touch()
    return prefix


def dynamic_anchor(tag: str, bindir: Path) -> Path:
    """A directory holding an empty shared library. zig links a musl program
    statically unless a shared library is on its line, and a static
    interpreter cannot load extension modules; linked with --as-needed, the
    empty library makes the link dynamic and is then dropped from it."""
    anchor = CROSS / tag / "dynamic-anchor"
    if not (anchor / "libanchor.so").exists():
        anchor.mkdir(parents=True, exist_ok=True)
        (anchor / "anchor.c").write_text("int vessa_dynamic_anchor;\n")
        subprocess.run([str(bindir / "cc"), "-shared", "-o", str(anchor / "libanchor.so"), str(anchor / "anchor.c")],
                       check=True)
    return anchor


def cpython(tag: str, bindir: Path, zlib_prefix: Path, root: Path) -> None:
    """CPython 3.11 with every standard module it can build compiled into the
    interpreter (a static libpython: zig's linker refuses the -h soname that
    a shared one is linked with), dynamically linked against musl, installed
    into root under /usr."""
    arch = TARGETS[tag].split("-")[0]
    work = CROSS / tag / "work" / "python"
    shutil.rmtree(work, ignore_errors=True)
    # Upstream's tree: Debian's patches are for Debian's own file layout.
    shutil.copytree(cross_deps.source_tree("python3.11", patched=False), work, symlinks=True)
    logfile = CROSS / tag / "python.log"
    logfile.write_text("")
    build_python = cross_deps.pyenv_python("3.11")
    site = work / "config.site"
    # zig's musl headers are 1.2.5's: what they declare beyond the root's
    # 1.2.3 (preadv2, pwritev2; crypt, which Debian's musl leaves out) would
    # stop the interpreter at load.
    site.write_text("ac_cv_file__dev_ptmx=yes\nac_cv_file__dev_ptc=no\nac_cv_buggy_getaddrinfo=no\n"
                    "ac_cv_func_preadv2=no\nac_cv_func_pwritev2=no\npy_cv_module__crypt=n/a\n")
    anchor = dynamic_anchor(tag, bindir)
    env = dict(os.environ, CC=str(bindir / "cc"), CXX=str(bindir / "c++"), AR=str(bindir / "ar"),
               RANLIB=str(bindir / "ranlib"), CONFIG_SITE=str(site),
               # With the Setup.local below: makesetup compiles every module
               # configure found into the interpreter, with configure's flags
               # only.
               MODULE_BUILDTYPE="static",
               # zig's clang turns __DATE__ into an error; the build info uses it.
               CFLAGS=cross_deps.CFLAGS + " -Wno-error=date-time",
               # configure wants it by path; binutils' reads any architecture's ELF.
               READELF=shutil.which("readelf") or "readelf",
               CPPFLAGS=f"-I{zlib_prefix / 'include'}",
               LDFLAGS=f"-L{zlib_prefix / 'lib'} -L{anchor} -Wl,--as-needed -lanchor",
               PKG_CONFIG_LIBDIR=str(zlib_prefix / "lib" / "pkgconfig"), PKG_CONFIG_PATH="")
    run(["./configure", "--build=x86_64-pc-linux-gnu", f"--host={arch}-linux-musl", "--prefix=/usr",
         "--disable-shared", "--with-ensurepip=no", "--disable-test-modules",
         f"--with-build-python={build_python}"], work, logfile, env)
    # 3.11 leaves its configured module list unused unless asked to (its
    # own note): as Setup.local, with the Makefile made again from it the way
    # configure made it; setup.py then skips what is built in.
    local = work / "Modules" / "Setup.local"
    local.unlink(missing_ok=True)  # configure leaves an empty one
    local.symlink_to("Setup.stdlib")
    run(["sh", "Modules/makesetup", "-c", "Modules/config.c.in", "-s", "Modules", "Modules/Setup.local",
         "Modules/Setup.bootstrap", "Modules/Setup"], work, logfile, env)
    (work / "config.c").replace(work / "Modules" / "config.c")
    run(["make", f"-j{os.environ.get('JOBS', '2')}"], work, logfile, env)
    run(["make", "install", f"DESTDIR={root}"], work, logfile, env)
    # Headers and the static libpython are for building, which the root must
    # not do. Whatever setup.py still built as a shared module (those whose
    # library configure did not find) was compiled against this machine's
    # headers: none of it may be loaded.
    for junk in ("usr/include", "usr/share", "usr/lib/pkgconfig", "usr/lib/python3.11/lib-dynload",
                 *root.glob("usr/lib/python3.11/config-*")):
        shutil.rmtree(root / junk, ignore_errors=True)
    # The interpreter finds its exec prefix by this directory.
    (root / "usr/lib/python3.11/lib-dynload").mkdir()
    shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    tag = sys.argv[1]
    if not tag.startswith("musllinux_") or tag not in TARGETS:
        raise SystemExit(f"not a musl target: {tag}")
    arch = TARGETS[tag].split("-")[0]
    root = ROOT / "build" / "minroot" / f"musl-{arch}"
    if (root / "usr" / "bin" / "python3").exists():
        print(root)
        return 0
    partial = root.with_name(root.name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    for d in ("etc", "tmp", "proc", "dev", "root", "opt"):
        (partial / d).mkdir(parents=True)
    log(f"musl root for {tag}: Debian's musl, CPython 3.11 built by zig ({partial.relative_to(ROOT)})")
    cross_deps.musl_package({"x86_64": "amd64", "aarch64": "arm64"}[arch], partial)
    bindir = cross_deps.wrappers(tag, TARGETS[tag])
    cpython(tag, bindir, zlib(tag, bindir), partial)
    # venv copies nothing it cannot find; the probe needs /dev/null and
    # /dev/urandom (os.urandom falls back to it).
    for name, major, minor in (("null", 1, 3), ("urandom", 1, 9)):
        subprocess.run(["mknod", "-m", "666", str(partial / "dev" / name), "c", str(major), str(minor)], check=True)
    partial.rename(root)
    print(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
