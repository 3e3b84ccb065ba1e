"""Import-level behaviour of the extension module: classes, signatures,
constructors and the call-shape errors that need no service."""

from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest

import vessa_sdk
from vessa_sdk import _vessa_sdk as m

CLASSES = ["Client", "Branch", "FsHandle", "SecretsHandle"]


def test_version_and_all() -> None:
    assert m.__version__ == "0.1.0"
    assert m.__all__ == ["Client", "Branch", "FsHandle", "SecretsHandle", "__version__"]
    assert vessa_sdk.Client is m.Client


@pytest.mark.parametrize("name", CLASSES)
def test_class_properties(name: str) -> None:
    cls = getattr(m, name)
    assert cls.__name__ == name
    assert cls.__bases__ == (object,)
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    assert not cls.__doc__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls.extra = 1  # immutable type


@pytest.mark.parametrize("name", ["Branch", "FsHandle", "SecretsHandle"])
def test_no_constructor(name: str) -> None:
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        getattr(m, name)()


def test_member_docs_are_empty() -> None:
    for name in CLASSES:
        cls = getattr(m, name)
        for attr, value in vars(cls).items():
            if not attr.startswith("__"):
                assert not value.__doc__, (name, attr)


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        (("t", "u", "x"), {}, "Client.__new__() takes from 0 to 2 positional arguments but 3 were given"),
        ((), {"tokn": "t"}, "Client.__new__() got an unexpected keyword argument 'tokn'"),
        (("t",), {"token": "t"}, "Client.__new__() got multiple values for argument 'token'"),
        ((1,), {}, "argument 'token': 'int' object cannot be converted to str"),
        (("t", b"u"), {}, "argument 'base_url': 'bytes' object cannot be converted to str"),
    ],
)
def test_client_call_shape_and_types(args: tuple[object, ...], kwargs: dict[str, object], message: str) -> None:
    with pytest.raises(TypeError) as info:
        m.Client(*args, **kwargs)
    assert str(info.value) == message


def test_lone_surrogate_token_passes_unicode_error() -> None:
    with pytest.raises(UnicodeEncodeError):
        m.Client(token="\ud800")


def test_sub_interpreter_is_refused() -> None:
    # The extension keeps process-wide state for one interpreter only.
    code = textwrap.dedent(
        """
        import sys
        import vessa_sdk._vessa_sdk
        try:
            import _interpreters as interp
        except ImportError:
            import _xxsubinterpreters as interp
        iid = interp.create()
        result = interp.run_string(iid, "import vessa_sdk._vessa_sdk")
        print("RESULT", result)
        """
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    out = run.stdout + run.stderr
    assert "ImportError" in out or "RunFailedError" in out, out


def test_imports_with_warnings_as_errors() -> None:
    run = subprocess.run([sys.executable, "-W", "error", "-c", "import vessa_sdk"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


def test_import_loads_only_what_a_call_needs() -> None:
    # `logging`, `typing` and the error and document modules come when first
    # used; every public name still resolves, to the one object.
    code = textwrap.dedent(
        """
        import sys
        before = set(sys.modules)
        import vessa_sdk
        # `warnings` quiets the classes' creation (and is often loaded already).
        print(sorted(set(sys.modules) - before - {"warnings"}))
        from vessa_sdk import NotFoundError, VessaError, errors, types
        import vessa_sdk.errors as errors_module
        assert errors is errors_module is sys.modules["vessa_sdk.errors"] is vessa_sdk.errors
        assert types is sys.modules["vessa_sdk.types"] and NotFoundError is errors.NotFoundError
        assert issubclass(NotFoundError, VessaError) and "NotFoundError" in dir(vessa_sdk)
        for name in ("class_for_kind", "Missing", "MissingError"):
            assert not hasattr(vessa_sdk, name), name
        """
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "['vessa_sdk', 'vessa_sdk._vessa_sdk']"
