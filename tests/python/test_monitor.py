"""Board.monitor and Board.on_change on both simulated boards: the edges that a second process
writes through another port of a shared line, ends by limit, by close(), by the with block and by
Ctrl+C, the GIL free while sampling, and a clean exit with a watch still running."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import portwerk
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from shared_line import SharedLine  # noqa: E402

MONITOR_COM, WRITER_COM = 6, 7
LINES = ["B", "PC5", "PC4"]  # chip 1: Port B follows Port A, PC4 and PC5 follow PC0 and PC1
# What the second process does, and the edges each step makes on the watched pins.
STEPS = [
    ('b.write(1, "A", 0x01)', [("PB0", 1)]),
    ('b.write(1, "A", 0x81)', [("PB7", 1)]),
    ('b.bit(1, "PC1", 1)', [("PC5", 1)]),
    ('b.write(1, "A", 0x06)', [("PB0", 0), ("PB1", 1), ("PB2", 1), ("PB7", 0)]),
    ('b.bit(1, "PC0", 1)', [("PC4", 1)]),
    ('b.write(1, "C0-3", 0)', [("PC5", 0), ("PC4", 0)]),
]
EXPECTED = [edge for _, edges in STEPS for edge in edges]
SETTLE_S = 0.15  # between two steps: several sample periods on either board


def writer(folder):
    """A second process on the shared line: sets chip 1's outputs, then takes each step when told."""
    steps = "\n".join(f"    time.sleep({SETTLE_S}); {step}" for step, _ in STEPS)
    code = f"import sys, time, portwerk\nb = portwerk.open(com={WRITER_COM})\nb.mode(1, A='out', C0_3='out')\n" \
           f"print('ready', flush=True)\nif sys.stdin.readline():\n{steps}\nb.close()\n"
    child = subprocess.Popen([sys.executable, "-c", code], env=folder.env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    return child


def watch_with_monitor(b, go):
    monitor = b.monitor(1, LINES, count=len(EXPECTED), duration=60)
    start = monitor.start()
    go()
    edges = list(monitor)
    assert monitor.reason == "count" and monitor.sample_period_us > 0 and monitor.rounds > len(EXPECTED)
    assert abs(monitor.start_time - time.time()) < 120
    return start, edges


def watch_with_callback(b, go):
    edges, done = [], threading.Event()

    def seen(edge):
        edges.append(edge)
        if len(edges) == len(EXPECTED):
            done.set()
    watch = b.on_change(1, LINES, seen, count=len(EXPECTED), duration=60)
    time.sleep(0.3)  # its first sample is in
    go()
    assert done.wait(60)
    deadline = time.monotonic() + 10
    while watch.running and time.monotonic() < deadline:
        time.sleep(0.01)
    assert (watch.running, watch.reason, watch.error) == (False, "count", None)
    return None, edges


@pytest.mark.parametrize("watch", [watch_with_monitor, watch_with_callback], ids=["monitor", "on_change"])
def test_every_edge_a_second_process_writes(board, folder, watch):
    line = SharedLine(folder, board.device, (MONITOR_COM, WRITER_COM))
    try:
        second = writer(folder)
        try:
            with portwerk.open(com=MONITOR_COM) as b:
                def go():
                    second.stdin.write("go\n")
                    second.stdin.flush()
                start, edges = watch(b, go)
            assert second.wait(60) == 0
        finally:
            if second.poll() is None:
                second.kill()
                second.wait()
    finally:
        line.close()
    if start is not None:
        assert [(e.time_us, e.chip, e.pin, e.level) for e in start] == \
            [(0, 1, f"PB{bit}", 0) for bit in range(8)] + [(0, 1, "PC5", 0), (0, 1, "PC4", 0)]
    assert [(e.chip, e.pin, e.level) for e in edges] == [(1, pin, level) for pin, level in EXPECTED]
    times = [e.time_us for e in edges]
    assert times == sorted(times) and times[0] > 0


def stop_by_close(b, watch):
    b.close()


def stop_by_with_block(b, watch):
    b.__exit__(None, None, None)  # what the end of a with block calls


def stop_by_its_own_stop(b, watch):
    watch.stop()


@pytest.mark.parametrize("board", ["board"], indirect=True)
@pytest.mark.parametrize("stop", [stop_by_close, stop_by_with_block, stop_by_its_own_stop])
def test_on_change_ends_when_the_board_closes_or_it_is_stopped(board, stop):
    b = portwerk.open(com=board.com)
    watch = b.on_change(1, ["A", "C"], lambda edge: None)
    time.sleep(0.2)
    assert watch.running
    stop(b, watch)
    assert (watch.running, watch.reason, watch.error) == (False, "stopped", None)
    assert b.is_open == (stop is stop_by_its_own_stop)
    b.close()


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_the_gil_is_free_while_sampling(board):
    # Python code in this thread keeps running while another thread's monitor and a watch sample
    # a line that never changes: with the GIL held it would stop for the monitor's whole second.
    with portwerk.open(com=board.com) as b:
        monitored = threading.Thread(target=lambda: list(b.monitor(1, "A", duration=1.0)))
        watch = b.on_change(1, "B", lambda edge: None, duration=1.0)
        longest, last = 0.0, time.monotonic()  # from before the thread starts, which it waits for
        monitored.start()
        while monitored.is_alive():
            now = time.monotonic()
            longest, last = max(longest, now - last), now
        assert watch.running or watch.reason == "duration"
    assert longest < 0.5, f"this thread stood still for {longest:.3f} s"


def run_python(code, folder, **kwargs):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], env=folder.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_ctrl_c_ends_a_monitor(board, folder):
    child = run_python(f"""
        import portwerk
        b = portwerk.open(com={board.com})
        monitor = b.monitor(1, "A")
        monitor.start()
        print("sampling", flush=True)
        try:
            for edge in monitor:
                pass
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """, folder)
    try:
        assert child.stdout.readline() == "sampling\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
    assert (child.returncode, out, err) == (0, "interrupted\n", "")


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_a_watch_left_running_ends_with_the_interpreter(board, folder):
    child = run_python(f"""
        import time, portwerk
        b = portwerk.open(com={board.com})
        b.on_change(1, "A", print)
        time.sleep(0.3)
        print("leaving", flush=True)
    """, folder)
    out, err = child.communicate(timeout=60)
    assert (child.returncode, out, err) == (0, "leaving\n", "")


@pytest.mark.parametrize("board", ["board"], indirect=True)
@pytest.mark.parametrize("call, error, says", [
    (lambda b: b.monitor(1, []), ValueError, "name a line"),
    (lambda b: b.monitor(1, "PD3"), ValueError, "a line is a group"),
    (lambda b: b.monitor(1, [3]), TypeError, "not a int"),
    (lambda b: b.monitor(3, "A"), ValueError, "chip is 1 or 2"),
    (lambda b: b.monitor(1, "A", count=0), ValueError, "count is 1 or more"),
    (lambda b: b.monitor(1, "A", duration=-1), ValueError, "duration is a number of seconds"),
    (lambda b: b.on_change(1, "A", None), TypeError, ""),
    (lambda b: b.on_change(1, "A", print, idle_timeout=0), ValueError, "idle_timeout is a number of seconds"),
])
def test_bad_lines_and_limits(board, call, error, says):
    with portwerk.open(com=board.com) as b:
        with pytest.raises(error, match=says):
            call(b)
