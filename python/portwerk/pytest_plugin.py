"""pytest plugin of the portwerk module, loaded by pytest whenever the module is installed: the
fixture portwerk_board, one open board for the whole session.

    pytest --portwerk-com 1                 the board on COM1 (or PORTWERK_COM=1)
    pytest --portwerk-device /dev/ttyACM0   the board on that device (or PORTWERK_DEVICE=...)
    pytest --portwerk-sim rig               a simulated board (board or rig) in loopback wiring,
                                            started for the session and stopped at its end
    pytest --portwerk-sim rig --portwerk-fault chip1.PA3=stuck0    ... with a wiring fault

With no board named, the tests that use portwerk_board are skipped, saying why.
"""
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import typing

import pytest

import portwerk

# The simulated boards: their programs, found through these variables first, then on PATH.
SIMULATED = {"board": ("portwerk-board", "PORTWERK_BOARD_PROGRAM"), "rig": ("portwerk-rig", "PORTWERK_RIG_PROGRAM")}
# Registering the COM name takes the rig well under a second; a loaded machine is given ten.
REGISTER_LIMIT_S = 10.0
STOP_LIMIT_S = 10.0
NO_BOARD = ("no PORTWERK board named: give --portwerk-com N, --portwerk-device PATH or "
            "--portwerk-sim board|rig, or set PORTWERK_COM or PORTWERK_DEVICE")


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("portwerk", "PORTWERK board for the portwerk_board fixture")
    group.addoption("--portwerk-com", metavar="N", type=int,
                    help="the board's COM number, 1..12 (default: PORTWERK_COM)")
    group.addoption("--portwerk-device", metavar="PATH",
                    help="the board's device, e.g. /dev/ttyACM0 or rfc2217://HOST:PORT (default: PORTWERK_DEVICE)")
    group.addoption("--portwerk-sim", choices=sorted(SIMULATED),
                    help="start a simulated board in loopback wiring for the session")
    group.addoption("--portwerk-fault", metavar="FAULT", action="append", default=[],
                    help="a wiring fault of the simulated board, as its --fault takes it; repeatable")


class Choice:
    """Which board the session's options and environment name; None in every field: none."""

    def __init__(self, config: pytest.Config) -> None:
        self.com: typing.Optional[int] = config.getoption("portwerk_com")
        self.device: typing.Optional[str] = config.getoption("portwerk_device")
        self.sim: typing.Optional[str] = config.getoption("portwerk_sim")
        self.faults: typing.List[str] = config.getoption("portwerk_fault")
        if sum(x is not None for x in (self.com, self.device, self.sim)) > 1:
            raise pytest.UsageError("name the board once: --portwerk-com, --portwerk-device or --portwerk-sim")
        if self.faults and self.sim is None:
            raise pytest.UsageError("--portwerk-fault is a fault of a simulated board: give --portwerk-sim too")
        if self.com is None and self.device is None and self.sim is None:
            # The environment, by portwerk-cli's rules: either variable, not both.
            com, device = os.environ.get("PORTWERK_COM"), os.environ.get("PORTWERK_DEVICE")
            if com and device:
                raise pytest.UsageError("name the board once: PORTWERK_COM and PORTWERK_DEVICE are both set")
            if com:
                try:
                    self.com = int(com, 10)
                except ValueError:
                    raise pytest.UsageError(f"PORTWERK_COM is a number 1..12, not {com!r}") from None
            self.device = device or None
        if self.com is not None and not 1 <= self.com <= 12:
            raise pytest.UsageError(f"the COM number is 1..12, not {self.com}")

    def describe(self) -> str:
        if self.sim:
            faults = ", ".join(self.faults) or "none"
            return f"simulated {SIMULATED[self.sim][0]} in loopback wiring, wiring faults: {faults}"
        if self.com is not None:
            return f"COM{self.com}"
        if self.device:
            return self.device
        return "none (the tests that use portwerk_board are skipped)"


def pytest_configure(config: pytest.Config) -> None:
    config.stash[_choice] = Choice(config)


def pytest_report_header(config: pytest.Config) -> str:
    return "portwerk board: " + config.stash[_choice].describe()


_choice = pytest.StashKey[Choice]()


class SimulatedBoard:
    """A board program on COM1 of a port folder of its own, so that its COM name can never stand
    for another port of this machine; stop() ends it and removes the folder."""

    COM = 1

    def __init__(self, kind: str, faults: typing.List[str]) -> None:
        name, variable = SIMULATED[kind]
        program = os.environ.get(variable) or shutil.which(name)
        if not program:
            raise RuntimeError(f"--portwerk-sim {kind} needs {name}: it is not on PATH, and {variable} is not set")
        self._dir = tempfile.TemporaryDirectory(prefix="portwerk-pytest-")
        root = pathlib.Path(self._dir.name)
        # The boards refuse a port folder that others may write to: make it this user's alone.
        ports = root / "portwerk" / "ports"
        ports.mkdir(mode=0o700, parents=True)
        self.entry = ports / f"COM{self.COM}"
        self.log = root / "board.log"
        command = [program, "--com", str(self.COM), "--wiring", "loopback"]
        for fault in faults:
            command += ["--fault", fault]
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                            env=dict(os.environ, XDG_CONFIG_HOME=str(root)))
        until = time.monotonic() + REGISTER_LIMIT_S
        while not self.entry.exists():
            if self.process.poll() is not None or time.monotonic() > until:
                output = self.output()
                self.stop()
                raise RuntimeError(f"{name} registered no COM{self.COM}: {output}")
            time.sleep(0.01)

    @property
    def device(self) -> str:
        return os.path.realpath(self.entry)

    def output(self) -> str:
        return self.log.read_text(errors="replace").strip()

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(STOP_LIMIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._dir.cleanup()


@pytest.fixture(scope="session")
def portwerk_board(pytestconfig: pytest.Config) -> typing.Generator[portwerk.Board, None, None]:
    """The board named on the command line or in the environment, open for the whole session
    (leave closing it to the fixture); tests that use it are skipped when no board is named."""
    choice = pytestconfig.stash[_choice]
    if choice.sim:
        sim = SimulatedBoard(choice.sim, choice.faults)
        try:
            try:
                opened = portwerk.open(device=sim.device)
            except portwerk.Error as error:
                raise RuntimeError(f"the simulated board did not answer: {error}\nIts log:\n{sim.output()}") from error
            with opened as board:
                yield board
        finally:
            sim.stop()
    elif choice.com is not None:
        with portwerk.open(com=choice.com) as board:
            yield board
    elif choice.device:
        with portwerk.open(device=choice.device) as board:
            yield board
    else:
        pytest.skip(NO_BOARD)
