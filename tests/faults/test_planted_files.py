"""Files that others can put in our way, against the real programs: portwerk-cli, the Python
module, portwerk-ports and both boards. Lock files, board notes and the port folder are planted
in the test's own folders. A program that looks at lock files runs in a mount namespace of its
own whose /run/lock (and so /var/lock) is the test's folder: nothing is ever put into the
machine's lock directory, which other test processes share.

Each program must answer with the reason and end: a hang (a FIFO that nobody writes) or a bloat
(an 8 GB file read whole) fails the bounds, which are generous against what the programs take
(tens of milliseconds, a few MiB beyond their libraries) and far below a hang or a bloat."""
import os
import pathlib
import subprocess
import sys
import threading
import time

import pytest

ANSWER_BOUND_S = 5.0
RSS_BOUND_KIB = 64 * 1024
HUGE_BYTES = 8 << 30
COM = 5
TIME = "/usr/bin/time"

PROGRAMS = {
    "cli": lambda: [os.environ["PORTWERK_CLI"], "--com", str(COM), "--settle", "0", "read", "1", "A"],
    "python": lambda: [sys.executable, "-c",
                       "import portwerk, sys\n"
                       "try:\n"
                       f"    portwerk.open(com={COM}, settle=0)\n"
                       "except portwerk.PortError as e:\n"
                       "    sys.exit(str(e))\n"],
    "ports": lambda: [os.environ["PORTWERK_PORTS_PROGRAM"]],
}
PLANTED = ["fifo", "link to a huge file", "huge file"]


def plant(kind, path):
    """Puts that kind of file at path; returns how a reason names it."""
    path = pathlib.Path(path)
    if kind == "fifo":
        os.mkfifo(path)
        return "a FIFO"
    huge = path if kind == "huge file" else path.with_name(path.name + ".target")
    with open(huge, "wb") as f:
        f.truncate(HUGE_BYTES)  # sparse: no disk space taken
    if kind == "huge file":
        return f"larger than 4096 bytes ({HUGE_BYTES} bytes)"
    path.symlink_to(huge)
    return f"a symbolic link (to {huge})"


class Answer:
    """One run of a program: its output, how long it took and its peak memory."""

    def __init__(self, argv, env, workdir):
        out, err, peak = workdir / "stdout", workdir / "stderr", workdir / "peak-rss"
        if os.access(TIME, os.X_OK):  # a small process forks the program: the figure is its own
            argv = [TIME, "-f", "%M", "-o", str(peak), *argv]
        start = time.monotonic()
        with open(out, "wb") as o, open(err, "wb") as e:
            process = subprocess.Popen(argv, env=env, stdout=o, stderr=e, stdin=subprocess.DEVNULL)
        watchdog = threading.Timer(60, process.kill)  # a hang fails the bound, not the suite
        watchdog.start()
        _, status, usage = os.wait4(process.pid, 0)
        watchdog.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        self.seconds = time.monotonic() - start
        self.returncode = process.returncode
        # unshare and sh exec the program. Without the time program the figure has this process's
        # size (at the fork) as its floor, which still tells a bloat.
        self.rss_kib = int(peak.read_text().split()[-1]) if peak.exists() else usage.ru_maxrss
        self.stdout, self.stderr = out.read_text(errors="replace"), err.read_text(errors="replace")
        print(f"{self.seconds * 1000:.0f} ms, {self.rss_kib} KiB: {self.stdout.strip()[-100:]}"
              f"{self.stderr.strip()[-150:]}")

    def refused(self, reason, program):
        assert self.seconds < ANSWER_BOUND_S, f"took {self.seconds:.2f} s"
        assert self.rss_kib < RSS_BOUND_KIB, f"peak RSS {self.rss_kib} KiB"
        if program == "ports":
            line = next((l for l in self.stdout.splitlines() if l.startswith(f"COM{COM} ")), "")
            assert reason in line, self.stdout + self.stderr
        else:
            assert self.returncode != 0
            assert reason in self.stderr, self.stderr
        return self


def lock_namespace():
    """The command prefix that runs a program with the given folder as its /run/lock and
    /var/lock; None where no mount namespace can be had."""
    script = ('mount --bind "$1" /run/lock || exit 97; '
              'if [ -d /var/lock ] && [ ! -L /var/lock ]; then mount --bind "$1" /var/lock || exit 97; fi; '
              'shift; exec "$@"')
    for prefix in (["unshare", "--mount"], ["unshare", "--mount", "--map-root-user"]):
        try:
            probe = subprocess.run([*prefix, "sh", "-c", script, "sh", "/tmp", "true"], capture_output=True,
                                   timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if probe.returncode == 0:
            return lambda folder: [*prefix, "sh", "-c", script, "sh", str(folder)]
    return None


_IN_LOCKS = lock_namespace()


@pytest.fixture
def locks(tmp_path):
    """A lock folder of the test's own, and how to run a program that sees it as /run/lock."""
    if _IN_LOCKS is None:
        pytest.skip("no mount namespace here: the lock folder cannot be the test's own")
    folder = tmp_path / "lock"
    folder.mkdir()
    folder.chmod(0o1777)
    return folder


def run_seeing_locks(locks, argv, env, tmp_path):
    return Answer([*_IN_LOCKS(locks), *argv], env, tmp_path)


@pytest.fixture
def line(silent):
    """The silent line, with its terminal side held open here, so that anything a program sent
    would wait on the board's side."""
    held = os.open(silent.device, os.O_RDWR | os.O_NOCTTY)
    yield silent
    os.close(held)


def nothing_reached(line):
    os.set_blocking(line.master, False)
    with pytest.raises(BlockingIOError):
        os.read(line.master, 64)


@pytest.mark.parametrize("program", sorted(PROGRAMS))
@pytest.mark.parametrize("kind", PLANTED)
def test_planted_lock_file_holds_the_port_and_is_named(program, kind, folder, line, locks, tmp_path):
    number = pathlib.Path(line.device).name
    lock = locks / f"LCK..pts_{number}"  # Qt's name for the pty
    named = plant(kind, lock)
    answer = run_seeing_locks(locks, PROGRAMS[program](), folder.env, tmp_path)
    answer.refused(f"held by another program (lock file /run/lock/{lock.name} is {named}", program)
    nothing_reached(line)


@pytest.mark.parametrize("program", sorted(PROGRAMS))
@pytest.mark.parametrize("named_after", ["base name", "by-id link"])
def test_live_lock_in_the_terminals_form_refuses_open(program, named_after, folder, line, locks, tmp_path):
    # picocom, minicom and lockdev name it after the base name of the path they were given: LCK..N
    # for /dev/pts/N, LCK..usb-... for a by-id name that COM5 is mapped to.
    given = pathlib.Path(line.device)
    if named_after == "by-id link":
        given = tmp_path / "usb-Arduino_1234-if00"
        given.symlink_to(line.device)
        folder.entry(COM).unlink()
        folder.map(COM, given)
    lock = locks / f"LCK..{given.name}"
    content = f"{os.getpid():10d}\n"
    lock.write_text(content)
    answer = run_seeing_locks(locks, PROGRAMS[program](), folder.env, tmp_path)
    answer.refused(f"held by process {os.getpid()} (lock file /run/lock/{lock.name})", program)
    assert lock.read_text() == content
    nothing_reached(line)


@pytest.mark.parametrize("program", sorted(PROGRAMS))
@pytest.mark.parametrize("kind", PLANTED)
def test_planted_board_note_refuses_its_link(program, kind, folder, line, tmp_path):
    note = folder.entry(COM).with_name(f"COM{COM}.board")
    named = plant(kind, note)
    answer = Answer(PROGRAMS[program](), folder.env, tmp_path)
    answer.refused(f"its board note {note} is {named}", program)
    nothing_reached(line)


@pytest.mark.parametrize("program", sorted(PROGRAMS))
def test_port_folder_that_others_can_write_to_is_refused(program, folder, line, tmp_path):
    folder.ports.chmod(0o775)
    answer = Answer(PROGRAMS[program](), folder.env, tmp_path)
    fix = f"chmod go-w {folder.ports}"
    answer.refused("refused" if program == "ports" else fix, program)
    if program == "ports":
        assert f"REFUSED: no COM name is resolved while the port folder {folder.ports} is writable" in answer.stdout
        assert fix in answer.stdout
    nothing_reached(line)


@pytest.mark.parametrize("kind", ["board", "rig"])
def test_board_refuses_a_port_folder_that_others_can_write_to(kind, folder, tmp_path):
    import boards
    folder.ports.mkdir(mode=0o755, parents=True)
    folder.ports.chmod(0o757)
    answer = Answer([boards.program(kind), "--com", str(COM)], folder.env, tmp_path)
    assert answer.returncode != 0
    assert f"chmod go-w {folder.ports}" in answer.stderr
    assert not os.path.lexists(folder.entry(COM))


@pytest.mark.parametrize("kind", ["board", "rig"])
def test_board_writes_no_note_through_a_link_at_the_drafts_name(kind, folder, tmp_path):
    import boards
    folder.ports.mkdir(mode=0o755, parents=True)
    target = tmp_path / "precious"
    target.write_bytes(b"keep me\n")
    draft = folder.ports / f"COM{COM}.board.new"
    draft.symlink_to(target)
    answer = Answer([boards.program(kind), "--com", str(COM)], folder.env, tmp_path)
    assert answer.returncode != 0
    assert f"{draft} is in the way and is left alone" in answer.stderr
    assert target.read_bytes() == b"keep me\n"
    assert os.readlink(draft) == str(target)
    assert not os.path.lexists(folder.entry(COM))
    assert not os.path.lexists(folder.ports / f"COM{COM}.board")
