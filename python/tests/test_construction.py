"""Client construction: where the token and the server come from.

Every test runs with HOME and XDG_CONFIG_HOME pointed into its own temporary
directory and every VESSA_* variable cleared, so the settings files are the
test's own. The machine-wide file is never written; the tests that need it to
be absent are skipped where it exists.
"""

from __future__ import annotations

import os
import re
import textwrap
from pathlib import Path
from typing import Any, Iterator

import pytest

from vessa_sdk import Client
from vessa_sdk.testing import LocalService

MACHINE_FILE = Path("/etc/vessa/config.toml")
NO_TOKEN = ("no token found \u2014 set VESSA_TOKEN, add token to /etc/vessa/config.toml or "
            "~/.config/vessa/config.toml, or pass token=")

pytestmark = pytest.mark.skipif(MACHINE_FILE.exists(),
                                reason="a machine-wide settings file exists on this machine")


class Home:
    """A private HOME and XDG_CONFIG_HOME with helpers to fill them."""

    def __init__(self, root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
        self.root = root
        self.home = root / "home"
        self.xdg = root / "xdg"
        self.monkeypatch = monkeypatch
        self.home.mkdir()

    def settings(self, text: str | bytes, where: str = "home") -> Path:
        base = self.home / ".config" if where == "home" else self.xdg
        path = base / "vessa" / "config.toml"
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(textwrap.dedent(text), encoding="utf-8")
        return path

    def use_xdg(self) -> None:
        self.monkeypatch.setenv("XDG_CONFIG_HOME", str(self.xdg))

    def env(self, **values: str) -> None:
        for name, value in values.items():
            self.monkeypatch.setenv(name, value)


@pytest.fixture
def home(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[Home]:
    for name in list(os.environ):
        if name.startswith("VESSA_"):
            monkeypatch.delenv(name)
    monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    h = Home(tmp_path, monkeypatch)
    monkeypatch.setenv("HOME", str(h.home))
    monkeypatch.chdir(tmp_path)
    yield h


@pytest.fixture
def default_server(home: Home) -> str:
    return Client(token="t").base_url()


def test_default_server_is_an_https_origin(default_server: str) -> None:
    assert re.fullmatch(r"https://[a-z0-9.-]+", default_server), default_server


# --- no token ----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("settings", "kwargs"),
    [
        (None, {}),
        (None, {"token": None, "base_url": None}),
        (None, {"token": ""}),  # an empty argument counts as not given
        (None, {"base_url": "https://x.example"}),
        # A profile never inherits the top-level token.
        ('token = "top"\n[profiles.default]\nserver = "https://p.example"\n', {}),
        ('token = "top"\ndefault_profile = "work"\n[profiles.work]\n', {}),
        # An invalid file is skipped as a whole, its token included.
        ('tokn = "misspelt"\n', {}),
        ('token = "t"\nbogus = 1\n', {}),
        ('token = 5\n', {}),
        ('token = "t"\n[worktree]\nenabled = true\n', {}),
        ('token = "t"\n[profiles.default]\ntoken = "p"\nextra = "x"\n', {}),
        ('token = "t"\n[signing]\nbackend = "ssh"\nsign = "sometimes"\n[signing.ssh]\nprogram = "x"\n', {}),
        ('token = "t"\n[worktree]\nenabled = true\nlocation = "XDG"\nauto_cleanup = true\n'
         'cache_count = 5\n[worktree.cow_cache]\nenabled = false\ndirectories = []\nskip_patterns = []\n', {}),
        ('token = "t"\n[worktree]\nenabled = true\nlocation = "git"\nauto_cleanup = true\n'
         'cache_count = -1\n[worktree.cow_cache]\nenabled = false\ndirectories = []\nskip_patterns = []\n', {}),
        ('token = "t"\nnot toml at all', {}),
        (b'token = "t\xff"\n', {}),
    ],
    ids=["nothing", "explicit-nones", "empty-arg", "server-only", "profile-without-token",
         "named-profile-without-token", "misspelt-key", "unknown-key", "wrong-type",
         "incomplete-worktree", "unknown-profile-key", "bad-choice", "upper-case-choice",
         "negative-count", "not-toml", "not-utf8"],
)
def test_no_token_raises_value_error(home: Home, settings: str | bytes | None,
                                     kwargs: dict[str, Any]) -> None:
    if settings is not None:
        home.settings(settings)
    with pytest.raises(ValueError) as info:
        Client(**kwargs)
    assert type(info.value) is ValueError
    assert str(info.value) == NO_TOKEN


def test_empty_env_token_is_not_a_token(home: Home) -> None:
    home.env(VESSA_TOKEN="")
    with pytest.raises(ValueError, match="^no token found"):
        Client()


def test_settings_path_that_is_a_directory_is_skipped(home: Home) -> None:
    (home.home / ".config" / "vessa" / "config.toml").mkdir(parents=True)
    with pytest.raises(ValueError, match="^no token found"):
        Client()
    home.env(VESSA_TOKEN="t")
    Client()


# --- the server ------------------------------------------------------------------

FULL_WORKTREE = """
[worktree]
enabled = true
location = "xdg"
auto_cleanup = false
cache_count = 4294967295
[worktree.cow_cache]
enabled = true
directories = ["target"]
skip_patterns = []
[signing]
backend = "ssh"
key = "k"
sign = "force"
[signing.ssh]
program = "ssh-keygen"
allowed_signers = "a"
"""


@pytest.mark.parametrize(
    ("settings", "env", "arg", "expected"),
    [
        (None, {}, None, "DEFAULT"),
        ('server = "https://file.example"\n', {}, None, "https://file.example"),
        ('server = ""\n', {}, None, "DEFAULT"),
        # Text is taken as it stands: not trimmed, not checked.
        ('server = " not a url/ "\n', {}, None, " not a url/ "),
        # The "default" profile is selected and its absent server means the default endpoint.
        ('server = "https://top.example"\n[profiles.default]\ntoken = "p"\n', {}, None, "DEFAULT"),
        ('server = "https://top.example"\n[profiles.default]\nserver = "https://p.example"\n', {}, None,
         "https://p.example"),
        ('server = "https://top.example"\ndefault_profile = "work"\n'
         '[profiles.work]\nserver = "https://work.example"\n[profiles.default]\nserver = "https://d.example"\n',
         {}, None, "https://work.example"),
        # A default_profile that names no profile leaves the top level in force.
        ('server = "https://top.example"\ndefault_profile = "gone"\n', {}, None, "https://top.example"),
        # Profile names match exactly.
        ('server = "https://top.example"\n[profiles.Default]\nserver = "https://p.example"\n', {}, None,
         "https://top.example"),
        ('server = "https://file.example"\n' + FULL_WORKTREE, {}, None, "https://file.example"),
        ('server = "https://file.example"\nbogus = true\n', {}, None, "DEFAULT"),
        ('server = "https://file.example"\n', {"VESSA_SERVER": "http://env.example:81"}, None,
         "http://env.example:81"),
        ('server = "https://file.example"\n', {"VESSA_SERVER": ""}, None, "https://file.example"),
        ('server = "https://file.example"\n', {"VESSA_SERVER": " https://env.example/ "}, None,
         " https://env.example/ "),
        ('server = "https://file.example"\n', {"VESSA_SERVER": "http://env.example"}, "https://arg.example/",
         "https://arg.example/"),
        ('server = "https://file.example"\n', {"VESSA_SERVER": "http://env.example"}, "", "http://env.example"),
        # Worktree variables only warn, whatever their value; the file still counts.
        ('server = "https://file.example"\n',
         {"VESSA_WORKTREE": "maybe", "VESSA_WORKTREE_LOCATION": "XDG", "VESSA_WORKTREE_CACHE_COUNT": "-1",
          "VESSA_WORKTREE_AUTO_CLEANUP": "", "VESSA_WORKTREE_COW": "YES"}, None, "https://file.example"),
    ],
    ids=["default", "file", "file-empty", "file-verbatim", "default-profile-no-server",
         "default-profile", "named-profile", "missing-profile", "profile-case",
         "full-tables-valid", "invalid-file", "env", "env-empty", "env-verbatim", "arg", "arg-empty",
         "worktree-env-warnings"],
)
def test_server_precedence(home: Home, default_server: str, settings: str | None, env: dict[str, str],
                           arg: str | None, expected: str) -> None:
    if settings is not None:
        home.settings(settings)
    home.env(**env)
    c = Client(token="t", base_url=arg)
    assert c.base_url() == (default_server if expected == "DEFAULT" else expected)


def test_variables_that_are_not_unicode_are_skipped(home: Home) -> None:
    home.settings('token = "file-token"\nserver = "https://file.example"\n')
    home.monkeypatch.setitem(os.environb, b"VESSA_SERVER", b"https://\xff.example")
    home.monkeypatch.setitem(os.environb, b"VESSA_TOKEN", b"\xff")
    home.monkeypatch.setitem(os.environb, b"VESSA_WORKTREE", b"\xff")
    assert Client().base_url() == "https://file.example"
    home.settings('server = "https://file.example"\n')
    with pytest.raises(ValueError, match="^no token found"):
        Client()


def test_xdg_settings_beat_home_settings(home: Home) -> None:
    home.settings('server = "https://home.example"\n')
    home.settings('server = "https://xdg.example"\n', where="xdg")
    assert Client(token="t").base_url() == "https://home.example"
    home.use_xdg()
    assert Client(token="t").base_url() == "https://xdg.example"
    # Nothing is cached between constructions.
    home.settings('server = "https://xdg2.example"\n', where="xdg")
    assert Client(token="t").base_url() == "https://xdg2.example"


def test_empty_xdg_config_home_means_the_working_directory(home: Home) -> None:
    home.monkeypatch.setenv("XDG_CONFIG_HOME", "")
    home.settings('server = "https://home.example"\n')
    relative = home.root / "vessa" / "config.toml"  # the test's working directory
    relative.parent.mkdir()
    relative.write_text('server = "https://cwd.example"\n')
    assert Client(token="t").base_url() == "https://cwd.example"


# --- the token: seen by the service as the bearer credential ----------------------


@pytest.mark.parametrize(
    ("settings", "env", "arg", "expected"),
    [
        ('token = "file-token"\n', {}, None, "file-token"),
        ('token = "file-token"\n', {"VESSA_TOKEN": "env-token"}, None, "env-token"),
        ('token = "file-token"\n', {"VESSA_TOKEN": ""}, None, "file-token"),
        ('token = "file-token"\n', {"VESSA_TOKEN": "env-token"}, "arg-token", "arg-token"),
        ('token = "file-token"\n', {"VESSA_TOKEN": "env-token"}, "", "env-token"),
        ('token = "top"\n[profiles.default]\ntoken = "profile-token"\n', {}, None, "profile-token"),
        ('token = "top"\ndefault_profile = "ci"\n[profiles.ci]\ntoken = "ci-token"\n', {}, None, "ci-token"),
    ],
    ids=["file", "env", "env-empty", "arg", "arg-empty", "default-profile", "named-profile"],
)
def test_token_precedence(home: Home, service: LocalService, settings: str, env: dict[str, str],
                          arg: str | None, expected: str) -> None:
    home.settings(settings)
    home.env(**env)
    c = Client(token=arg, base_url=service.http_url)
    assert service.received == []  # construction sends nothing
    with pytest.raises(RuntimeError, match="^unauthorized: invalid API token$"):
        c.regions_json()
    assert service.received[0].header("authorization") == f"Bearer {expected}"


def test_settings_file_supplies_token_and_server_together(home: Home, service: LocalService) -> None:
    home.settings(f'token = "{service.token}"\nserver = "{service.https_url}"\n', where="xdg")
    home.use_xdg()
    c = Client()
    assert c.base_url() == service.https_url
    assert c.branches_json() == "[]"
    assert service.received[0].protocol == "h3"


def test_empty_token_in_a_profile_is_a_token(home: Home) -> None:
    # Present but empty: construction goes ahead (the service will refuse it).
    home.settings('token = "top"\n[profiles.default]\ntoken = ""\n')
    Client()
    home.env(VESSA_TOKEN="env")
    Client()


def test_construction_with_a_bad_settings_file_leaves_later_ones_working(home: Home) -> None:
    path = home.settings('token = "t"\nbogus = 1\n')
    with pytest.raises(ValueError):
        Client()
    path.write_text('token = "t"\nserver = "https://fixed.example"\n')
    assert Client().base_url() == "https://fixed.example"
