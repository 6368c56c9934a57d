# Types of the portwerk module, for type checkers; the module itself is compiled.
from types import TracebackType
from typing import Callable, Iterable, List, NamedTuple, Optional, Type, TypedDict, Union

__version__: str


class Error(OSError):
    reason: str
class PortError(Error): ...
class NoReply(Error, TimeoutError): ...

class Edge(NamedTuple):
    time_us: int
    chip: int
    pin: str
    level: int

class Monitor:
    def __iter__(self) -> Monitor: ...
    def __next__(self) -> Edge: ...
    def start(self) -> List[Edge]: ...
    @property
    def reason(self) -> Optional[str]: ...
    @property
    def start_time(self) -> float: ...
    @property
    def sample_period_us(self) -> float: ...
    @property
    def rounds(self) -> int: ...
    @property
    def elapsed_us(self) -> int: ...

class Watch:
    def stop(self) -> None: ...
    @property
    def running(self) -> bool: ...
    @property
    def reason(self) -> Optional[str]: ...
    @property
    def error(self) -> Optional[str]: ...

class Board:
    def monitor(
        self,
        chip: int,
        lines: Union[str, Iterable[str]],
        *,
        count: Optional[int] = None,
        duration: Optional[float] = None,
        idle_timeout: Optional[float] = None,
    ) -> Monitor: ...
    def on_change(
        self,
        chip: int,
        lines: Union[str, Iterable[str]],
        callback: Callable[[Edge], object],
        *,
        count: Optional[int] = None,
        duration: Optional[float] = None,
        idle_timeout: Optional[float] = None,
    ) -> Watch: ...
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
