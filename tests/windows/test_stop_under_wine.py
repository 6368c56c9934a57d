"""Ctrl+C under wine: portwerk-cli.exe and the window end as the Linux programs end on SIGINT, with
the same exit status and output, whole frames on the board's wire and their port free for the
next program.

A terminal's Ctrl+C is a SIGINT to the Unix process that runs the Windows program; wine hands it to
the program's console control handlers as CTRL_C_EVENT, on a thread of its own, if the program has
a console. The tests send that SIGINT by process id. The window, a program without a console of
its own, gets one from the console program that starts it (here wine's start /b /wait); started
straight from a Linux terminal it has none, and wine drops the SIGINT.

From the environment, as CTest sets it: PORTWERK_WINE_RUN (scripts/wine-run), PORTWERK_WINE_PREFIX,
PORTWERK_CLI_EXE, PORTWERK_NATIVE_CLI, PORTWERK_RIG_PROGRAM and PORTWERK_BOARD_PROGRAM; for the
window also PORTWERK_WINDOW_EXE and PORTWERK_WINDOW_PLACES_EXE, with PORTWERK_WINE_PREFIX the
display prefix.
"""
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time
import uuid

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import boards  # noqa: E402

PREFIX = pathlib.Path(os.environ["PORTWERK_WINE_PREFIX"])
# The status Windows gives a console program that Ctrl+C ended; wine hands a program's exit
# status to Linux as its low byte.
STATUS_CONTROL_C_EXIT = 0xC000013A
WINE_CONTROL_C_EXIT = STATUS_CONTROL_C_EXIT & 0xFF
# Ends, or hangs: far above the few milliseconds an end takes (a window's hide under wine on a
# display without a window manager takes 2 s).
END_S = 20


def wine(*args, options=()):
    return [os.environ["PORTWERK_WINE_RUN"], "--prefix", str(PREFIX), *options, *map(str, args)]


class Started:
    """A program started under wine, with a mark in its environment that wine passes on to the
    Windows program's Unix process (which a console program may start anew, away from this one's
    descendants), so that only this test's program is signalled."""

    def __init__(self, exe, command, **popen):
        self.exe = exe
        self.mark = f"PORTWERK_STOP_TEST={uuid.uuid4()}"
        name, value = self.mark.split("=")
        self.process = subprocess.Popen(command, env=dict(os.environ, **{name: value}), **popen)

    def unix_processes(self):
        """The Unix processes that run this test's Windows program."""
        found = []
        mark = self.mark.encode() + b"\0"
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                argv0 = (entry / "cmdline").read_bytes().split(b"\0")[0]
                environment = (entry / "environ").read_bytes()
            except OSError:
                continue
            if mark in environment and argv0.replace(b"\\", b"/").endswith(b"/" + pathlib.Path(self.exe).name.encode()):
                found.append(int(entry.name))
        return found

    def windows_process(self, seconds=30):
        """The Unix process of the Windows program, once it runs."""
        deadline = time.monotonic() + seconds
        while not (found := self.unix_processes()):
            assert self.process.poll() is None and time.monotonic() < deadline, f"{self.exe} does not run"
            time.sleep(0.05)
        assert len(found) == 1, found
        return found[0]

    def kill_leftovers(self):
        for pid in self.unix_processes():
            os.kill(pid, signal.SIGKILL)


def wait_gone(pid, seconds=END_S):
    deadline = time.monotonic() + seconds
    while pathlib.Path(f"/proc/{pid}").exists() and \
            pathlib.Path(f"/proc/{pid}/stat").read_text().split()[2] != "Z":
        assert time.monotonic() < deadline, f"process {pid} did not end"
        time.sleep(0.02)


def ended(process, err=""):
    try:
        out, more = process.communicate(timeout=END_S)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        pytest.fail(f"the program did not end after Ctrl+C: {err}")
    return out, err + more


# ---------------------------------------------------------------------------------------------
# portwerk-cli.exe in the console prefix, beside the native portwerk-cli


@pytest.fixture
def rigs(tmp_path):
    """An emulated board for each program, each logging its wire: (folder, rig, log) by name."""
    started = {}
    ports = []
    for com, name in ((3, "native"), (4, "windows")):
        folder = boards.PortFolder()
        log = tmp_path / f"{name}.bytes"
        rig = boards.BoardProcess(boards.program("rig"), folder, com=com, extra=("--byte-log", str(log)))
        ports.append(boards.WineComPort(PREFIX, com, rig.device))
        started[name] = (folder, rig, log)
    yield started
    for port in ports:
        port.close()
    for folder, rig, _ in started.values():
        rig.stop()
        print(rig.output())
        folder.close()


def start_both(rigs, *command):
    """The native program and the Windows one, each on its board: (name, process, Unix pid)."""
    folder, rig, _ = rigs["native"]
    native = subprocess.Popen([os.environ["PORTWERK_NATIVE_CLI"], "--com", str(rig.com), *map(str, command)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=folder.env)
    exe = os.environ["PORTWERK_CLI_EXE"]
    windows = Started(exe, wine(exe, "--com", rigs["windows"][1].com, *command), stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE, text=True)
    return [("native", native, native.pid), ("windows", windows.process, windows.windows_process())], windows


def ctrl_c_after_first_line(started, presses=1, pause=0.0):
    """Ctrl+C to each program once it printed its first line: (status, output, errors) by name."""
    results = {}
    for name, process, pid in started:
        first = process.stdout.readline()
        time.sleep(pause)
        for press in range(presses):
            if press:
                time.sleep(0.005)  # two presses, not one: well before the program takes the first
            os.kill(pid, signal.SIGINT)
        rest, err = ended(process)
        results[name] = (process.returncode, first + rest, err)
    return results


@pytest.mark.parametrize("presses", [1, 2])
def test_ctrl_c_ends_a_monitor_with_its_file_whole(rigs, presses):
    started, windows = start_both(rigs, "monitor", 1, "PA0", "C", "--format", "vcd")
    try:
        results = ctrl_c_after_first_line(started, presses)
    finally:
        for _, process, _ in started:
            boards.stop_process(process)
        windows.kill_leftovers()
    for name, (status, vcd, err) in results.items():
        assert status == 0, (name, err)
        assert vcd.startswith("$date"), (name, err)
        stopped_at = re.search(r"end stopped at (\d+) us: 0 edges", err)
        assert stopped_at, (name, err)
        assert vcd.rstrip().endswith(f"#{stopped_at.group(1)}"), (name, vcd[-200:])
    # The same file but for its date and end time.
    shape = {name: re.sub(r"^(\$date|#).*$", r"\1", vcd, flags=re.M) for name, (_, vcd, _) in results.items()}
    assert shape["windows"] == shape["native"]
    for name in results:
        rigs[name][1].stop()
        boards.assert_whole_frames(*boards.wire_frames(rigs[name][2]))


def test_ctrl_c_ends_a_script_at_once_not_as_done_and_frees_its_port(rigs, tmp_path):
    script = tmp_path / "long.txt"
    script.write_text("mode 1 A=out\n" + "".join(f"write 1 A {i % 256}\n" for i in range(1000)))
    # The script's name as Windows sees it: wine's drive Z: is the root.
    windows_script = "Z:" + str(script).replace("/", "\\")
    exe = os.environ["PORTWERK_CLI_EXE"]
    folder, rig, _ = rigs["native"]
    native = subprocess.Popen([os.environ["PORTWERK_NATIVE_CLI"], "--com", str(rig.com), "run", script],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=folder.env)
    windows = Started(exe, wine(exe, "--com", rigs["windows"][1].com, "run", windows_script),
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    started = [("native", native, native.pid), ("windows", windows.process, windows.windows_process())]
    try:
        results = ctrl_c_after_first_line(started, pause=0.5)  # the first line: the control word
    finally:
        for _, process, _ in started:
            boards.stop_process(process)
        windows.kill_leftovers()
    assert results["native"][0] == -signal.SIGINT
    assert results["windows"][0] == WINE_CONTROL_C_EXIT, results["windows"]
    assert results["windows"][1:] == results["native"][1:] == ("139\n", "")
    assert not windows.unix_processes()
    # Nothing holds the port: the next program gets it.
    again = subprocess.run(wine(exe, "--com", rigs["windows"][1].com, "read", 1, "A"), capture_output=True,
                           text=True, timeout=60)
    assert again.returncode == 0, again.stderr
    # The write under way at the Ctrl+C went out whole: the read after it is a read.
    for name in results:
        rigs[name][1].stop()
        boards.assert_whole_frames(*boards.wire_frames(rigs[name][2]))


# ---------------------------------------------------------------------------------------------
# The window in the display prefix, on its Xvfb


@pytest.fixture
def window_test():
    if not all(shutil.which(tool) for tool in ("xdotool", "import", "xclip")):
        pytest.skip("needs xdotool, imagemagick and xclip")
    import test_window_under_wine
    return test_window_under_wine


@pytest.mark.parametrize("com", [1, 2], ids=["port open", "message box up"])
def test_ctrl_c_closes_the_window_and_frees_its_port(window_test, com, tmp_path):
    w = window_test
    places = json.loads(subprocess.run(wine(os.environ["PORTWERK_WINDOW_PLACES_EXE"], options=("--xvfb",)),
                                       capture_output=True, text=True, timeout=60, check=True).stdout)
    folder = boards.PortFolder()
    log = tmp_path / "wire.bytes"
    rig = boards.BoardProcess(boards.program("rig"), folder, com=1, extra=("--byte-log", str(log)))
    link = w.wine_com_port(1, rig.device)
    exe = os.environ["PORTWERK_WINDOW_EXE"]
    window_log = tmp_path / "window.log"
    with open(window_log, "wb") as output:
        # From a console program, whose console the window then has.
        started = Started(exe, wine("start", "/b", "/wait", "/unix", exe, options=("--xvfb",)), stdout=output,
                          stderr=output)
    try:
        window = w.Window.__new__(w.Window)  # the window of that start, clicked as in its own test
        window.places, window.process = places, started.process
        window.id = w.until("the window", lambda: window.shown()[:1])[0]
        pid = started.windows_process()
        if com == 2:  # COM2 leads nowhere: OPEN shows the message box
            scroll = places["controls"]["HScroll1"]
            left, top = window.client_origin()
            w.x11("xdotool", "mousemove", "--sync", left + scroll["x"] + scroll["width"] - 4,
                  top + scroll["y"] + scroll["height"] // 2, "click", "1")
            window.click("Command10")
            w.until("the message box", lambda: len(window.shown()) == 2)
        else:
            window.click("Command10")  # OPEN
            window.click("Command13")  # "Write  Contr.-Reg."
            refused = w.cli("--com", 1, "read", 1, "B")
            assert "held by another PORTWERK program" in refused.stderr, refused.stderr

        os.kill(pid, signal.SIGINT)
        wait_gone(pid)
        assert started.process.wait(END_S) == 0  # start /wait ends with the window's status
        read = w.cli("--com", 1, "read", 1, "B")
        assert read.returncode == 0, read.stderr
    finally:
        boards.stop_process(started.process)
        started.kill_leftovers()
        print(window_log.read_text(errors="replace"))
        link.unlink(missing_ok=True)
        rig.stop()
        folder.close()
    frames, answers = boards.wire_frames(log)
    boards.assert_whole_frames(frames, answers)
    # The window's control word, if its port was open; the next program's read of Port B last.
    assert frames[0] == (1, 3, 155) if com == 1 else frames[0][0] == 2, frames
    assert frames[-1] == (2, 1), frames
