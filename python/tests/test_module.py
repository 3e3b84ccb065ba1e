"""Import-level behaviour of the extension module: classes, signatures,
built-in help, reprs, constructors and the call-shape errors that need no
service."""

from __future__ import annotations

import inspect
import pickle
import pydoc
import subprocess
import sys
import textwrap
import uuid
from typing import Any

import pytest

import vessa_sdk
import vessa_sdk.aio
from vessa_sdk import _vessa_aio
from vessa_sdk import _vessa_sdk as m

CLASSES = ["Client", "Branch", "FsHandle", "SecretsHandle"]


def test_version_and_all() -> None:
    assert m.__version__ == "0.1.0"
    assert m.__all__ == ["Client", "Branch", "FsHandle", "SecretsHandle", "__version__", "Region", "VmInfo", "Commit",
                         "ExecResult", "LogEntry", "Secret", "FsEntry"]
    assert vessa_sdk.Client is m.Client


@pytest.mark.parametrize("name", CLASSES)
def test_class_properties(name: str) -> None:
    cls = getattr(m, name)
    assert cls.__name__ == name
    assert cls.__bases__ == (object,)
    assert cls.__dictoffset__ == 0 and cls.__weakrefoffset__ == 0
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls.extra = 1  # immutable type


@pytest.mark.parametrize("name", ["Branch", "FsHandle", "SecretsHandle"])
def test_no_constructor(name: str) -> None:
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        getattr(m, name)()


# Every public class users meet, with the module it says it lives in.
PUBLIC = [
    *[(getattr(m, name), "vessa_sdk") for name in CLASSES],
    *[(getattr(_vessa_aio, name), "vessa_sdk._vessa_aio") for name in [*CLASSES, "Call"]],
    *[(getattr(vessa_sdk.aio, name), "vessa_sdk.aio") for name in vessa_sdk.aio.__all__],
]


@pytest.mark.parametrize(("cls", "module"), PUBLIC, ids=[f"{c.__module__}.{c.__name__}" for c, _ in PUBLIC])
def test_classes_are_documented_where_users_import_them(cls: type, module: str) -> None:
    assert (cls.__module__, cls.__qualname__) == (module, cls.__name__)
    assert getattr(sys.modules[module], cls.__qualname__) is cls  # what pickle and pydoc look up
    assert cls.__doc__ and cls.__doc__.strip()
    page = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    for name, member in vars(cls).items():
        if name.startswith("_"):
            continue
        doc = inspect.getdoc(member)
        assert doc, (cls, name)
        summary, _, rest = doc.partition("\n\n")
        assert "\n" not in summary and summary.endswith("."), (cls, name, summary)
        assert summary in page, (cls, name)
        if callable(member):
            params = list(inspect.signature(member).parameters)[1:]
            for param in params:  # each argument described under Args
                assert f"\n    {param}: " in rest, (cls, name, param)
            assert ("Args:" in rest) == bool(params) and "Returns:" in rest, (cls, name)


def test_async_methods_take_the_sync_docs_and_signatures() -> None:
    sync, wrapped = m.Branch.exec_json, vessa_sdk.aio.AsyncBranch.exec_json
    assert inspect.iscoroutinefunction(wrapped)
    assert inspect.signature(wrapped) == inspect.signature(sync)
    assert wrapped.__doc__ == sync.__doc__
    assert vessa_sdk.aio.AsyncClient.create.__doc__ == m.Client.create.__doc__.replace("Branch:", "AsyncBranch:")
    assert "AsyncFsHandle: for this VM." in vessa_sdk.aio.AsyncBranch.fs.__doc__
    assert str(inspect.signature(vessa_sdk.aio.AsyncClient)) == "(token=None, base_url=None)"
    assert "async exec_json(self, /, command, working_dir=None)" in pydoc.render_doc(
        vessa_sdk.aio.AsyncBranch, renderer=pydoc.plaintext)


# --- repr, equality, hash ---------------------------------------------------------------

ID = "8f1c3a52-3c8e-4d6a-9a57-0f4a86f1e001"


@pytest.mark.parametrize(("base_url", "shown"), [
    ("https://api.example.com", "https://api.example.com"),
    ("https://user:pw@api.example.com:8443/v1", "https://***@api.example.com:8443/v1"),
    ("not a url", "not a url"),
])
def test_client_repr_shows_the_url_without_credentials(base_url: str, shown: str) -> None:
    client = m.Client(token="tok-secret-123", base_url=base_url)
    assert repr(client) == f"<Client base_url={shown!r}>"
    assert repr(vessa_sdk.aio.AsyncClient(token="tok-secret-123", base_url=base_url)) == \
        f"<AsyncClient base_url={shown!r}>"


def test_handle_reprs_show_the_vm() -> None:
    branch = m.Client(token="t").get(ID.upper())
    assert repr(branch) == f"<Branch id='{ID}'>"
    assert repr(branch.fs()) == f"<FsHandle vm='{ID}'>"
    assert repr(branch.secrets()) == f"<SecretsHandle vm='{ID}'>"
    aio_branch = vessa_sdk.aio.AsyncClient(token="t").get(ID)
    assert repr(aio_branch) == f"<AsyncBranch id='{ID}'>"
    assert repr(aio_branch.secrets()) == f"<AsyncSecretsHandle vm='{ID}'>"


@pytest.mark.parametrize("make", [m.Client, vessa_sdk.aio.AsyncClient], ids=["sync", "asyncio"])
def test_branches_equal_by_client_and_id(make: Any) -> None:
    client, other_client = make(token="t"), make(token="t")
    same = [client.get(ID), client.get(ID.replace("-", "").upper()), client.get(f"urn:uuid:{ID}")]
    assert all(b == same[0] and not b != same[0] for b in same)
    assert len({hash(b) for b in same}) == 1 and len(set(same)) == 1
    assert client.get(ID) != client.get(str(uuid.uuid4()))
    assert client.get(ID) != other_client.get(ID)  # another connection, maybe another account
    assert client.get(ID) != ID and client.get(ID) != client.get(ID).fs()
    assert {client.get(ID): 1}[client.get(ID)] == 1


def test_objects_do_not_pickle() -> None:
    branch = m.Client(token="t").get(ID)
    for obj in (branch, branch.fs(), m.Client(token="t")):
        with pytest.raises(TypeError, match="cannot pickle"):
            pickle.dumps(obj)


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
