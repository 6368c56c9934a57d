"""The simulated boards as child processes for pytest: each in a private port folder
(XDG_CONFIG_HOME), so that no COM name ever reaches a real serial port.

The programs come from the environment, as CTest sets it: PORTWERK_BOARD_PROGRAM (portwerk-board)
and PORTWERK_RIG_PROGRAM (portwerk-rig).
"""
import os
import pathlib
import pty
import subprocess
import tempfile
import time


class PortFolder:
    """A private XDG_CONFIG_HOME with its port folder."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="portwerk-test-")
        self.root = pathlib.Path(self._dir.name)
        self.ports = self.root / "portwerk" / "ports"
        self.env = dict(os.environ, XDG_CONFIG_HOME=str(self.root))

    def entry(self, com):
        return self.ports / f"COM{com}"

    def map(self, com, target):
        # Writable by this user only, whatever the umask: the programs refuse any other folder.
        self.ports.mkdir(mode=0o755, parents=True, exist_ok=True)
        self.entry(com).symlink_to(target)

    def close(self):
        self._dir.cleanup()


class BoardProcess:
    """A board program on COMn of a port folder, in loopback wiring; stopped by stop()."""

    def __init__(self, program, folder, com=5, extra=()):
        self.folder = folder
        self.com = com
        self.log = folder.root / f"board-{com}.log"
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(
                [program, "--com", str(com), "--wiring", "loopback", *extra],
                stdout=out, stderr=subprocess.STDOUT, env=folder.env)
        until = time.monotonic() + 10
        while not os.path.lexists(folder.entry(com)):
            if self.process.poll() is not None or time.monotonic() > until:
                self.stop()
                raise RuntimeError(f"{program} made no COM{com} entry: {self.output()}")
            time.sleep(0.005)

    @property
    def device(self):
        return os.path.realpath(self.folder.entry(self.com))

    def output(self):
        return self.log.read_text(errors="replace")

    def stop(self):
        stop_process(self.process)


def stop_process(process):
    """Ends a program that a test started: asked to stop first, killed if it takes over 10 s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def byte_log(path):
    """(direction, value, emulated cycle, wall ns) of every byte in a portwerk-rig --byte-log file."""
    result = []
    for line in pathlib.Path(path).read_text().splitlines():
        direction, value, cycle, ns = line.split()
        result.append((direction, int(value, 16), int(cycle), int(ns)))
    return result


class WineComPort:
    """COMn of a wine prefix leading to a device (a board's pty), for as long as a test needs it."""

    def __init__(self, prefix, com, device):
        self.link = pathlib.Path(prefix) / "com" / f"com{com}"
        self.link.unlink(missing_ok=True)
        self.link.symlink_to(device)

    def close(self):
        self.link.unlink(missing_ok=True)


def wire_frames(log):
    """The frames a board took (a write: 1, address, value; a read: 2, address) and its answers,
    from a portwerk-rig --byte-log file."""
    wire = byte_log(log)
    taken = [value for direction, value, _, _ in wire if direction == "in"]
    frames = []
    i = 0
    while i < len(taken):
        length = {1: 3, 2: 2}.get(taken[i], 1)
        frames.append(tuple(taken[i:i + length]))
        i += length
    return frames, [value for direction, value, _, _ in wire if direction != "in"]


def assert_whole_frames(frames, answers):
    assert frames and all(len(frame) == {1: 3, 2: 2}.get(frame[0]) for frame in frames), frames[-3:]
    assert len(answers) == sum(frame[0] == 2 for frame in frames), (frames[-3:], answers[-3:])


class SilentLine:
    """A pty that nobody answers on, mapped as COMn."""

    def __init__(self, folder, com=5):
        self.com = com
        self.master, slave = pty.openpty()
        self.device = os.ttyname(slave)
        os.close(slave)
        folder.map(com, self.device)

    def close(self):
        os.close(self.master)


BOARD_PROGRAMS = {
    "board": "PORTWERK_BOARD_PROGRAM",
    "rig": "PORTWERK_RIG_PROGRAM",
}


def program(kind):
    return os.environ[BOARD_PROGRAMS[kind]]
