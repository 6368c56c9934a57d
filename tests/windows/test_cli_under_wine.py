"""portwerk-cli.exe under wine against the Linux boards, through a wine COM port that leads to the
board's pty: its output and exit statuses are the native portwerk-cli's, the bytes that reach the
emulated board are the native program's, byte for byte, and every pause between them holds.

From the environment, as CTest sets it: PORTWERK_CLI_EXE, PORTWERK_WINE_RUN (scripts/wine-run),
PORTWERK_WINE_PREFIX, PORTWERK_NATIVE_CLI, PORTWERK_BOARD_PROGRAM and PORTWERK_RIG_PROGRAM.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import boards  # noqa: E402

PREFIX = pathlib.Path(os.environ["PORTWERK_WINE_PREFIX"])

# A frame's bytes leave 10 ms apart; a board on a pty sees each one when it wakes up, so one byte
# taken late shortens the pause after it by as much as it lengthened the one before.
PAUSE_MS = 10.0
# How much later than a byte's arrival the board may take it when nothing holds it up.
BOARD_WAKE_MS = 0.1
# Longer between two bytes: another program, or another run of one, opened the port.
SESSION_GAP_MS = 100.0


def native(folder, *args, timeout=60):
    return subprocess.run([os.environ["PORTWERK_NATIVE_CLI"], *map(str, args)], capture_output=True,
                          text=True, env=folder.env, timeout=timeout)


def windows(*args, timeout=60, popen=False):
    command = [os.environ["PORTWERK_WINE_RUN"], "--prefix", str(PREFIX), os.environ["PORTWERK_CLI_EXE"],
               *map(str, args)]
    if popen:
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def rig_pair(tmp_path):
    """Two emulated boards, one for each program, each logging the bytes on its wire."""
    started = []
    for com, name in ((7, "native"), (8, "windows")):
        folder = boards.PortFolder()
        log = tmp_path / f"{name}.bytes"
        rig = boards.BoardProcess(boards.program("rig"), folder, com=com, extra=("--byte-log", str(log)))
        started.append((folder, rig, log, boards.WineComPort(PREFIX, com, rig.device)))
    yield started
    for folder, rig, _, port in started:
        port.close()
        rig.stop()
        print(rig.output())
        folder.close()


def wire_bytes(log):
    """(direction, value, ns) of every byte in a byte log."""
    return [(direction, value, ns) for direction, value, _, ns in boards.byte_log(log)]


COMMANDS = [
    ("mode", 1, "A=out", "B=in"),
    ("write", 1, "A", "0x5A"),
    ("read", 1, "B"),
    ("mode", 1, "A=in", "B=out"),  # and the other way round
    ("write", 1, "B", "0xA5"),
    ("read", 1, "A"),
    ("--json", "read", 1, "A"),
    ("mode", 2, "C0-3=out"),
    ("write", 2, "C0-3", "0b1001"),
    ("read", 2, "C4-7"),
    ("bit", 2, "PC1", 1),
    ("read", 2, "C"),
    ("--read-mode", "window", "read", 1, "A"),
]


def test_commands_answer_and_send_as_the_native_program(rig_pair, tmp_path):
    (native_folder, native_rig, native_log, _), (_, windows_rig, windows_log, _) = rig_pair
    for command in COMMANDS:
        expected = native(native_folder, "--com", native_rig.com, *command)
        got = windows("--com", windows_rig.com, *command)
        assert (got.returncode, got.stdout) == (expected.returncode, expected.stdout), (command, got.stderr)
        assert got.returncode == 0, (command, got.stderr)

    # A script on one open port.
    script = tmp_path / "bench.txt"
    script.write_text("mode 1 A=out\nwrite 1 A 0x3C\nread 1 B\nbit 1 PA7 1\nread 1 B\n")
    expected = native(native_folder, "--com", native_rig.com, "run", script)
    # The script's name as Windows sees it: wine's drive Z: is the root.
    got = windows("--com", windows_rig.com, "run", "Z:" + str(script).replace("/", "\\"))
    assert (got.returncode, got.stdout) == (expected.returncode, expected.stdout), got.stderr
    assert got.stdout == "139\n60\n188\n"

    check_wire(native_rig, native_log, windows_rig, windows_log, at_least=20)


def check_wire(native_rig, native_log, windows_rig, windows_log, at_least):
    """Once both boards have ended: the Windows program sent the native program's bytes, and the
    pauses inside its frames hold, as far as the board can tell."""
    native_rig.stop()
    windows_rig.stop()
    sent = wire_bytes(windows_log)
    assert [(d, v) for d, v, _ in sent] == [(d, v) for d, v, _ in wire_bytes(native_log)]
    pauses = frame_pauses([ns / 1e6 for d, _, ns in sent if d == "in"], [v for d, v, _ in sent if d == "in"])
    assert len(pauses) >= at_least
    # A pause short of 10 ms at the board is the byte before it taken late: then the gap before
    # that byte grew by as much. A board held up for longer (a loaded machine) shortens the next
    # two; that happens to a few pauses, never to most, as it would if the sender cut them short.
    unexplained = [(i, before, pause) for i, (before, pause) in enumerate(pauses)
                   if pause < PAUSE_MS - BOARD_WAKE_MS and before + pause < 2 * PAUSE_MS - BOARD_WAKE_MS]
    assert len(unexplained) <= len(pauses) // 10, unexplained
    assert statistics.median(pause for _, pause in pauses) >= PAUSE_MS


def frame_pauses(times, values):
    """(gap before the byte, gap after it) for every pause inside a frame, as the board took the bytes:
    a write frame is three bytes (1, address, value), a read frame two (2, address), each followed by
    a pause but the last. The first frame after an open is left out: the board is reset as the port
    opens (DTR) and takes its first byte only once it runs again."""
    lengths = {1: 3, 2: 2}
    pauses = []
    i = 0
    while i < len(times):
        length = lengths.get(values[i], 1)
        opens_a_session = i == 0 or times[i] - times[i - 1] > SESSION_GAP_MS
        if not opens_a_session:
            for k in range(i + 1, min(i + length, len(times))):
                pauses.append((times[k - 1] - times[k - 2], times[k] - times[k - 1]))
        i += length
    return pauses


def test_selftest_names_the_faults_of_a_faulted_board(tmp_path):
    faults = ("--fault", "chip1.PA2~chip1.PA3=short", "--fault", "bus.CS2=open")
    results = []
    for com, program in ((9, "native"), (10, "windows")):
        folder = boards.PortFolder()
        rig = boards.BoardProcess(boards.program("rig"), folder, com=com, extra=faults)
        port = boards.WineComPort(PREFIX, com, rig.device)
        try:
            if program == "native":
                results.append(native(folder, "--com", com, "selftest", timeout=120))
            else:
                results.append(windows("--com", com, "selftest", timeout=120))
        finally:
            port.close()
            rig.stop()
            folder.close()
    expected, got = results
    assert expected.returncode == 4, expected.stderr
    assert (got.returncode, got.stdout) == (expected.returncode, expected.stdout), got.stderr
    assert "chip never answers" in got.stdout


def test_a_port_is_for_one_program_and_a_vanished_board_ends_its_script(tmp_path):
    folder = boards.PortFolder()
    board = boards.BoardProcess(boards.program("board"), folder, com=11)
    port = boards.WineComPort(PREFIX, 11, board.device)
    script = tmp_path / "hold.txt"
    # A script keeps its port open from its first line to its last.
    script.write_text("read 1 B\nsleep 8000\nread 1 B\n")
    holder = None
    try:
        holder = windows("--com", 11, "run", "Z:" + str(script).replace("/", "\\"), popen=True)
        assert holder.stdout.readline() == "255\n", holder.stderr.read()
        # Wine lets a second handle open a COM port; PORTWERK's own mark on it does not.
        second = windows("--com", 11, "read", 1, "B")
        assert second.returncode == 2, second.stdout
        assert "held by another PORTWERK program" in second.stderr

        board.stop()
        assert holder.wait(30) != 0
    finally:
        if holder and holder.poll() is None:
            holder.kill()
            holder.wait()
        port.close()
        board.stop()
        folder.close()


def test_a_com_port_that_leads_nowhere_is_refused():
    result = windows("--com", 12, "read", 1, "A")
    assert result.returncode == 2
    assert "COM12" in result.stderr
