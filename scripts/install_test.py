"""Proves that the release wheel installs and works on a minimal system.

Usage: install_test.py WHEEL ROOT   (run by ./dev install-test, as root)

ROOT is a minimal root file system of the wheel's platform, with a CPython
that has venv and nothing else: no compiler, no ngtcp2, nghttp3, uriparser
or http-parser (a Debian root for glibc, arm64 ones run through
qemu-user-static; for musl, see ./dev). The wheel is installed into
a fresh venv inside it; a probe then runs there under chroot, in a mount
namespace of its own, with an empty environment, and completes calls over
HTTP/3, and one over HTTP/1.1, against the local service, which runs outside. The service's CA is
placed only at the Fedora/RHEL bundle path and Debian's own CA directory is
hidden under an empty tmpfs in that namespace, so the calls also prove that
the trust store is found where the build machine keeps none. A second probe,
with the CA removed, must fail construction with the exact error text.
Prints import and first-call times and the libraries the process mapped.
"""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
from pathlib import Path

CA_INSIDE = "etc/pki/tls/certs/ca-bundle.crt"
VENV_INSIDE = "/opt/vessa-venv"

PROBE = r'''
import json, sys, time
t0 = time.perf_counter()
import vessa_sdk
t1 = time.perf_counter()
url, http_url, token, expect_ok = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "ok"
import platform
out = {"import_ms": (t1 - t0) * 1e3, "machine": platform.machine(), "libc": " ".join(platform.libc_ver())}
try:
    t2 = time.perf_counter()
    client = vessa_sdk.Client(token=token, base_url=url)
    json.loads(client.regions_json())
    t3 = time.perf_counter()
except RuntimeError as e:
    out["error"] = str(e)
    out["notes"] = getattr(e, "__notes__", [])
    print(json.dumps(out))
    sys.exit(0 if not expect_ok else 1)
out["first_call_ms"] = (t3 - t2) * 1e3
t4 = time.perf_counter()
json.loads(client.regions_json())
out["second_call_ms"] = (time.perf_counter() - t4) * 1e3
vm = client.create("ubuntu-24.04", "eu-1")
out["exec"] = json.loads(vm.exec_json(["echo", "hello from the minimal system"]))
fs = vm.fs()
fs.write_json("/tmp/proof", "written over HTTP/3\n")
out["read_back"] = json.loads(fs.read_json("/tmp/proof"))
vm.delete()
out["http1_regions"] = len(json.loads(vessa_sdk.Client(token=token, base_url=http_url).regions_json()))
import asyncio
from vessa_sdk.aio import AsyncClient
async def async_regions():
    return json.loads(await AsyncClient(token=token, base_url=url).regions_json())
out["async_regions"] = len(asyncio.run(async_regions()))
libs = set()
with open("/proc/self/maps") as maps:
    for line in maps:
        path = line.split()[-1]
        if ".so" in path and any(k in path for k in ("gnutls", "ngtcp2", "nghttp3", "uriparser", "http_parser",
                                                         "nettle", "hogweed", "gmp", "p11-kit", "idn2",
                                                         "unistring", "tasn1", "ffi", "_vessa_sdk", "_vessa_aio")):
            libs.add(path)
out["mapped"] = sorted(libs)
print(json.dumps(out))
sys.exit(0 if expect_ok else 1)
'''


# Every place the SDK looks for a trust store, but the one the CA goes to.
OTHER_TRUST = ("etc/ssl/certs/ca-certificates.crt", "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
               "etc/ssl/ca-bundle.pem", "etc/ca-certificates/extracted/tls-ca-bundle.pem", "etc/ssl/cert.pem",
               "etc/ssl/certs", "var/lib/ca-certificates/pem")


def masked_dirs(root: Path) -> list[str]:
    """Directories that hold another trust store; they are hidden under an
    empty tmpfs for the probe (the root file system itself is left as it is)."""
    dirs = set()
    for p in OTHER_TRUST:
        path = root / p
        if path.is_dir():
            dirs.add("/" + p)
        elif path.exists():
            dirs.add("/" + str(Path(p).parent))
    return sorted(dirs)


def in_root(root: Path, *cmd: str) -> subprocess.CompletedProcess[str]:
    """Runs cmd under chroot in a private mount namespace, with /proc mounted,
    other trust stores hidden and nothing of this process's environment."""
    mounts = " && ".join(f'mount -t tmpfs none "$1{d}"' for d in masked_dirs(root))
    script = 'mount -t proc proc "$1/proc" && ' + (mounts + " && " if mounts else "") + \
        'shift && exec chroot "$@"'
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME": "/root", "LANG": "C.UTF-8"}
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                           str(root), str(root), *cmd], env=env, text=True, capture_output=True)


def checked(proc: subprocess.CompletedProcess[str], what: str) -> str:
    if proc.returncode != 0:
        sys.stderr.write(proc.stdout + proc.stderr)
        raise SystemExit(f"{what} failed (exit {proc.returncode})")
    return proc.stdout


def main() -> int:
    wheel, root = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    ca_inside = root / CA_INSIDE
    print(f"hidden from the probe: {', '.join(masked_dirs(root)) or 'nothing'}")
    for lib in ("libngtcp2", "libnghttp3", "liburiparser", "libhttp_parser"):
        found = [f for d in ("lib", "usr/lib", "usr/lib/*", "usr/local/lib") for f in root.glob(f"{d}/{lib}.so*")]
        if found:
            raise SystemExit(f"{found[0]} exists: the minimal system must not have the project's libraries")

    shutil.rmtree(root / VENV_INSIDE.lstrip("/"), ignore_errors=True)
    (root / "tmp/wheel").mkdir(parents=True, exist_ok=True)
    for old in (root / "tmp/wheel").glob("*.whl"):
        old.unlink()
    shutil.copy(wheel, root / "tmp/wheel" / wheel.name)
    (root / "tmp/probe.py").write_text(PROBE)
    checked(in_root(root, "python3", "-m", "venv", VENV_INSIDE), "python3 -m venv")
    checked(in_root(root, f"{VENV_INSIDE}/bin/pip", "install", "-q", "--no-index", "--no-deps",
                    f"/tmp/wheel/{wheel.name}"), "pip install")
    print(f"installed {wheel.name} into {VENV_INSIDE} in {root}")

    service = subprocess.Popen([sys.executable, "-m", "vessa_sdk.testing", "--ready-after", "0.2"],
                               stdout=subprocess.PIPE, text=True)
    try:
        assert service.stdout is not None
        info = json.loads(service.stdout.readline())
        url, http_url, token = info["https_url"], info["http_url"], info["token"]
        print(f"local service (outside): {url}")
        ca_inside.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(info["ca_file"], ca_inside)
        try:
            ok = in_root(root, f"{VENV_INSIDE}/bin/python", "/tmp/probe.py", url, http_url, token, "ok")
            result = json.loads(checked(ok, "the probe over HTTP/3"))
        finally:
            ca_inside.unlink()
        print(f"platform in the root:         {result['machine']} {result['libc'] or '(libc not named)'}")
        print(f"import vessa_sdk:             {result['import_ms']:.0f} ms")
        print(f"Client() and first call:     {result['first_call_ms']:.0f} ms")
        print(f"second call:                  {result['second_call_ms']:.1f} ms")
        print(f"exec: {result['exec']}")
        print(f"file read back: {result['read_back']}")
        print(f"asyncio regions_json: {result['async_regions']} region(s)")
        print(f"HTTP/1.1 regions_json: {result['http1_regions']} region(s)")
        print("libraries mapped in the process:")
        for lib in result["mapped"]:
            print(f"  {lib}")
        stray = [lib for lib in result["mapped"] if "site-packages" not in lib]
        if stray:
            raise SystemExit(f"the module loaded libraries from outside the wheel: {stray}")

        # No CA anywhere: construction fails with the exact text.
        bad = json.loads(checked(in_root(root, f"{VENV_INSIDE}/bin/python", "/tmp/probe.py", url, http_url, token, "fail"),
                                 "the probe without a trust store"))
        if bad.get("error") != "failed to build HTTP client":
            raise SystemExit(f"without a trust store: {bad}")
        print(f"without a trust store: RuntimeError {bad['error']!r}" +
              (f", notes {bad['notes']}" if bad["notes"] else ""))
    finally:
        service.terminate()
        service.wait(timeout=10)
    print("install test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
