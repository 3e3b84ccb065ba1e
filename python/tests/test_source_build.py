"""A source build on a machine without the build dependencies: one message
names every missing one, with its pkg-config name and Debian package."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

DEPENDENCIES = {
    "pkg-config module libngtcp2": "libngtcp2-dev",
    "pkg-config module libngtcp2_crypto_gnutls": "libngtcp2-crypto-gnutls-dev",
    "pkg-config module libnghttp3": "libnghttp3-dev",
    "pkg-config module gnutls": "libgnutls28-dev",
    "pkg-config module liburiparser": "liburiparser-dev",
    "pkg-config module tomlplusplus": "libtomlplusplus-dev",
    "header asio.hpp": "libasio-dev",
    "header http_parser.h and library http_parser": "libhttp-parser-dev",
}

pytestmark = pytest.mark.skipif(shutil.which("cmake") is None or not (ROOT / "CMakeLists.txt").exists(),
                                reason="needs cmake and the source tree")


def configure(tmp_path: Path, env: dict[str, str], *defines: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path / "build"), "-DVESSA_TESTS=OFF", "-DVESSA_PYTHON=OFF",
         *defines],
        env={**os.environ, **env}, capture_output=True, text=True, timeout=300)


def message(proc: subprocess.CompletedProcess[str]) -> str:
    assert proc.returncode != 0
    # CMake wraps the prose of a message but keeps indented lines whole.
    return re.sub(r"\s+", " ", proc.stderr)


@pytest.mark.parametrize("pkg_config_missing", [False, True], ids=["no-libraries", "no-pkg-config"])
def test_every_missing_dependency_is_named_once_with_its_debian_package(tmp_path: Path,
                                                                         pkg_config_missing: bool) -> None:
    empty = tmp_path / "empty"
    empty.mkdir()
    defines = [f"-DCMAKE_FIND_ROOT_PATH={empty}", "-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY",
               "-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY", "-DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY"]
    if pkg_config_missing:
        defines.append(f"-DPKG_CONFIG_EXECUTABLE={empty}/pkg-config")
    text = message(configure(tmp_path, {"PKG_CONFIG_LIBDIR": str(empty)}, *defines))

    assert text.count("CMake Error") == 1
    for name, package in DEPENDENCIES.items():
        assert f"{name} -- Debian/Ubuntu package {package}" in text
    wanted = (["pkg-config"] if pkg_config_missing else []) + list(DEPENDENCIES.values())
    assert f"apt-get install {' '.join(wanted)}" in text
    assert "run pip again" in text
    assert ("the pkg-config program" in text) == pkg_config_missing
