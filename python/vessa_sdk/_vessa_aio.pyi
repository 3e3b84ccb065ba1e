# The native half of vessa_sdk.aio: the classes of _vessa_sdk whose calls
# return a Call to await instead of blocking. Private; use vessa_sdk.aio.
from typing import Any, Generator, final

@final
class Call:
    def __await__(self) -> Generator[Any, None, Any]: ...
    def cancel(self) -> None: ...

@final
class Client:
    def __new__(cls, *args: Any, **kwargs: Any) -> Client: ...
    def __getattr__(self, name: str) -> Any: ...

@final
class Branch:
    def __getattr__(self, name: str) -> Any: ...

@final
class FsHandle:
    def __getattr__(self, name: str) -> Any: ...

@final
class SecretsHandle:
    def __getattr__(self, name: str) -> Any: ...
