# Types of the portwerk module, for type checkers; the module itself is compiled.
from types import TracebackType
from typing import List, Optional, Type, TypedDict

__version__: str


class Error(OSError): ...
class PortError(Error): ...
class NoReply(Error, TimeoutError): ...

class Board:
    def mode(self, chip: int, **groups: str) -> int: ...
    def write(self, chip: int, group: str, value: int) -> None: ...
    def read(self, chip: int, group: str, mode: Optional[str] = None) -> int: ...
    def read_chip(self, chip: int, mode: Optional[str] = None) -> int: ...
    def write_masked(self, chip: int, group: str, value: int, mask: int) -> None: ...
    def bit(self, chip: int, pin: str, value: int) -> None: ...
    def close(self) -> None: ...
    @property
    def is_open(self) -> bool: ...
    @property
    def read_mode(self) -> str: ...
    @property
    def description(self) -> str: ...
    def __enter__(self) -> Board: ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None: ...

def open(
    *,
    com: Optional[int] = None,
    device: Optional[str] = None,
    settle: Optional[int] = None,
    read_mode: str = "fast",
) -> Board: ...

# The survey that ports() returns: the keys of portwerk-ports --json. Types for checkers only.
class SystemPort(TypedDict):
    device: str
    by_id: str
    usb_id: str
    arduino: bool

class ComPort(TypedDict):
    name: str
    where: str
    opens: str
    state: str
    verdict: str

class Ports(TypedDict):
    port_folder: str
    port_folder_problem: str
    system_ports: List[SystemPort]
    com: List[ComPort]
    version: int

def ports() -> Ports: ...
