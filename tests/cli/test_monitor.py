"""portwerk-cli monitor end to end on both simulated boards: a monitor on one port of a shared line
sees the changes that a second portwerk-cli writes through another port of it, over the board's
loopback wires; in each format, the VCD file also as sigrok-cli and GTKWave's vcd2fst read it."""
import csv
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from shared_line import SharedLine  # noqa: E402
from value_change_dump import ValueChangeDump  # noqa: E402

MONITOR_COM, WRITER_COM = 6, 7
LINES = ("B", "PC5", "PC4")  # chip 1: Port B follows Port A, PC4 and PC5 follow PC0 and PC1
WATCHED = [f"chip1.PB{bit}" for bit in range(8)] + ["chip1.PC5", "chip1.PC4"]
# What the second process does, and the edges each step makes on the watched pins.
STEPS = [
    ("write 1 A 0x01", [("chip1.PB0", 1)]),
    ("write 1 A 0x81", [("chip1.PB7", 1)]),
    ("bit 1 PC1 1", [("chip1.PC5", 1)]),
    ("write 1 A 0x06", [("chip1.PB0", 0), ("chip1.PB1", 1), ("chip1.PB2", 1), ("chip1.PB7", 0)]),
    ("bit 1 PC0 1", [("chip1.PC4", 1)]),
    ("write 1 C0-3 0", [("chip1.PC5", 0), ("chip1.PC4", 0)]),
]
EXPECTED = [edge for _, edges in STEPS for edge in edges]
SETTLE_MS = 150  # between two steps: several sample periods on either board


@pytest.fixture
def shared(folder, board):
    line = SharedLine(folder, board.device, (MONITOR_COM, WRITER_COM))
    yield line
    line.close()


def rest_of(process):
    """What the process writes until it ends; read from the same buffered pipe as a readline before
    (communicate would read past what that buffer holds already). Bounded by the monitor's own
    --duration or signal."""
    out = process.stdout.read()
    err = process.stderr.read()
    process.wait(timeout=30)
    return out, err


def ok(result):
    assert result.returncode == 0, result.stderr
    return result.stdout


def parse_text(out):
    lines = out.splitlines()
    assert re.fullmatch(r"start \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", lines[0]), lines[0]
    assert re.fullmatch(r"end count at \d+ us: \d+ edges, \d+ samples, sample period \d+ us", lines[-1]), lines[-1]
    records = [line.split() for line in lines[1:-1]]
    return [(int(t), name, int(level)) for t, name, level in records]


def parse_json(out, end="count"):
    objects = [json.loads(line) for line in out.splitlines()]
    assert all(o["command"] == "monitor" and o["version"] == 1 for o in objects)
    assert "start" in objects[0] and objects[-1]["end"] == end and objects[-1]["sample_period_us"] > 0
    records = []
    for o in objects[1:-1]:
        if o["time_us"] > 0:
            assert o["edge"] == ("rising" if o["level"] else "falling")
        records.append((o["time_us"], f"chip{o['chip']}.{o['pin']}", o["level"]))
    return records


def parse_csv(out):
    rows = list(csv.reader(io.StringIO(out)))
    assert rows[0] == ["time_us", "chip", "pin", "level"]
    return [(int(t), f"chip{chip}.{pin}", int(level)) for t, chip, pin, level in rows[1:]]


def parse_vcd(text):
    """(time, name, level) for each value in a value change dump, the initial ones at their time."""
    dump = ValueChangeDump(text)
    assert dump.ps_per_unit == 1e6, "timescale 1 us"
    return [(time, name, int(value)) for time, name, value in dump.records(scoped=False) if value in "01"]


PARSERS = {"text": parse_text, "json": parse_json, "csv": parse_csv, "vcd": parse_vcd}


def edges_of(records):
    """The initial levels at time 0, and the changes after them in order."""
    initial = {name: level for time, name, level in records if time == 0}
    return initial, [(time, name, level) for time, name, level in records if time > 0]


def read_back_by_the_viewers(vcd, tmp_path):
    """The file as sigrok-cli and as GTKWave's FST conversion read it: records as parse_vcd gives."""
    for tool in ("sigrok-cli", "vcd2fst", "fst2vcd"):
        assert shutil.which(tool), f"{tool} is missing: scripts/setup installs it (sigrok-cli, gtkwave)"
    sigrok = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", str(vcd), "-O", "vcd"], capture_output=True,
                            text=True, timeout=120)
    assert sigrok.returncode == 0, sigrok.stderr
    fst = tmp_path / "monitor.fst"
    converted = subprocess.run(["vcd2fst", str(vcd), str(fst)], capture_output=True, text=True, timeout=60)
    assert converted.returncode == 0 and fst.stat().st_size > 0, converted.stdout + converted.stderr
    back = subprocess.run(["fst2vcd", str(fst)], capture_output=True, text=True, timeout=60)
    assert back.returncode == 0, back.stderr
    return {"sigrok-cli": parse_vcd(sigrok.stdout), "vcd2fst": parse_vcd(back.stdout)}


def sorted_within_times(records):
    # Readers may order the values of one time stamp differently.
    return sorted(records, key=lambda r: (r[0], r[1]))


@pytest.mark.parametrize("fmt", ["text", "json", "csv", "vcd"])
def test_monitor_sees_every_edge_a_second_process_writes(cli, board, shared, fmt, tmp_path):
    writer = ("--com", WRITER_COM)
    ok(cli(*writer, "mode", 1, "A=out", "C0-3=out"))
    monitor = cli.start("--com", MONITOR_COM, "monitor", 1, *LINES, "--count", len(EXPECTED), "--format", fmt,
                        "--duration", 60)
    try:
        first = monitor.stdout.readline()  # written once the first sample is in
        assert first, monitor.stderr.read()
        script = "".join(f"sleep {SETTLE_MS}\n{step}\n" for step, _ in STEPS)
        ok(cli(*writer, "run", "-", input=script))
        rest, err = rest_of(monitor)
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
    assert monitor.returncode == 0, err
    out = first + rest
    records = PARSERS[fmt](out)
    initial, edges = edges_of(records)
    assert list(initial) == WATCHED and set(initial.values()) == {0}
    assert [(name, level) for _, name, level in edges] == EXPECTED, out
    times = [time for time, _, _ in edges]
    assert times == sorted(times)
    if fmt in ("csv", "vcd"):
        assert re.search(rf"end count at \d+ us: {len(EXPECTED)} edges", err), err
    if fmt == "csv":
        assert re.match(r"start \d{4}-", err), err
    if fmt == "vcd":
        vcd = tmp_path / "monitor.vcd"
        vcd.write_text(out)
        for reader, seen in read_back_by_the_viewers(vcd, tmp_path).items():
            assert sorted_within_times(seen) == sorted_within_times(records), reader


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_with_json_the_monitor_prints_objects_unless_a_format_is_named(cli, board):
    com = ("--com", board.com, "--json", "monitor", 1, "PB7", "PA0", "--duration", "0.2")
    records = parse_json(ok(cli(*com)), end="duration")
    assert [(t, name) for t, name, _ in records] == [(0, "chip1.PB7"), (0, "chip1.PA0")]
    assert ok(cli(*com, "--format", "csv")).startswith("time_us,chip,pin,level\n")


@pytest.mark.parametrize("board", ["board"], indirect=True)
@pytest.mark.parametrize("limit, end", [
    (("--duration", "0.3"), "duration"),
    (("--idle-timeout", "0.25"), "idle_timeout"),
    ((), "stopped"),  # by Ctrl+C
])
def test_monitor_ends_at_its_limit_or_at_ctrl_c_with_a_whole_file(cli, board, limit, end, tmp_path):
    monitor = cli.start("--com", board.com, "monitor", 1, "PA0", "C", *limit, "--format", "vcd")
    try:
        first = monitor.stdout.readline()
        assert first.startswith("$date"), monitor.stderr.read()
        if not limit:
            monitor.send_signal(signal.SIGINT)
        rest, err = rest_of(monitor)
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
    assert monitor.returncode == 0, err
    stopped_at = int(re.search(rf"end {end} at (\d+) us: 0 edges", err).group(1))
    if limit:
        assert stopped_at >= float(limit[1]) * 1e6
    vcd = tmp_path / "stopped.vcd"
    vcd.write_text(first + rest)
    assert rest.rstrip().endswith(f"#{stopped_at}")  # the viewers show the levels up to the end
    for reader, seen in read_back_by_the_viewers(vcd, tmp_path).items():
        assert len(seen) == 9 and {t for t, _, _ in seen} == {0}, reader


def test_a_board_that_goes_away_ends_the_monitor_with_2_and_says_so(cli, board):
    monitor = cli.start("--com", board.com, "--json", "monitor", 1, "B", "--duration", 60)
    try:
        assert "start" in json.loads(monitor.stdout.readline()), monitor.stderr.read()
        board.stop()
        out, err = rest_of(monitor)
    finally:
        if monitor.poll() is None:
            monitor.kill()
            monitor.wait()
    assert monitor.returncode == 2, err
    error = json.loads(err)
    assert error["error"] == "gone" and "went away" in error["message"]
    assert all(json.loads(line)["command"] == "monitor" for line in out.splitlines())  # no half record
