"""portwerk-rig --vcd: the firmware's bus cycles for a known frame, as logic-analyser tools read the
file (sigrok-cli, and GTKWave's vcd2fst and back), agree with the frames sent and with the rig's own
timing checker; a firmware with too-short strobes shows its short /WR pulses where the checker
says.

CTest sets PORTWERK_RIG_PROGRAM, PORTWERK_CLI and PORTWERK_SHORT_STROBES_ELF."""
import os
import re
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import boards  # noqa: E402
from value_change_dump import ValueChangeDump  # noqa: E402

PS_PER_CYCLE = 62_500  # the AVR at 16 MHz
# The 8255A minima the rig's checker holds the bus to, in ns, by the names its messages give them;
# the mistimed run checks the checker's own figures against these.
MINIMUM_NS = {
    "/WR pulse width": 400.0,
    "/RD pulse width": 300.0,
    "data setup before /WR rises": 100.0,
    "data hold after /WR rises": 30.0,
    "address hold after /WR": 20.0,
    "RESET pulse width": 50_000.0,
}
DATA = [f"D{bit}" for bit in range(8)]


class Trace:
    """A VCD file: its signals in declaration order (full names, scopes joined with '.') and each
    one's changes as (time in ps, value). A file that keeps no scopes can be given its full names,
    which are then held to the references it has."""

    def __init__(self, path, full_names=None):
        dump = ValueChangeDump.read(path)
        self.ps_per_unit = dump.ps_per_unit
        self.names = dump.names()
        if full_names:
            assert [name.split(".")[-1] for name in full_names] == dump.names(scoped=False)
            self.names = full_names
        self.changes = dump.changes(self.names)

    def at(self, name, t):
        """The value from time t on."""
        value = None
        for when, v in self.changes[name]:
            if when > t:
                break
            value = v
        return value

    def last_change(self, names, t):
        return max(when for name in names for when, _ in self.changes[name] if when <= t)

    def next_change(self, names, t):
        return min((when for name in names for when, _ in self.changes[name] if when > t), default=None)

    def pulses(self, name):
        """(fall, rise) of every low pulse."""
        falls = [when for when, v in self.changes[name] if v == "0"]
        return [(fall, next(w for w, v in self.changes[name] if w > fall and v == "1")) for fall in falls]

    def byte(self, names, t):
        return sum(1 << bit for bit, name in enumerate(names) if self.at(name, t) == "1")


def bus_cycles(trace):
    """Every strobe of a selected chip: (kind, chip, address 0..3, byte, timing in ps)."""
    cycles = []
    for strobe, kind in (("/WR", "write"), ("/RD", "read")):
        for fall, rise in trace.pulses(strobe):
            chips = [chip for chip in (1, 2) if trace.at(f"/CS{chip}", fall) == "0"]
            assert len(chips) == 1, f"{strobe} at {fall} ps selects {chips}"
            address_lines = ["A0", "A1", f"/CS{chips[0]}"]
            timing = {
                f"{strobe} pulse width": rise - fall,
                "address setup": fall - trace.last_change(address_lines, fall),
            }
            if kind == "write":
                timing["data setup before /WR rises"] = rise - trace.last_change(DATA, rise)
                timing["data hold after /WR rises"] = trace.next_change(DATA, rise) - rise
                timing["address hold after /WR"] = trace.next_change(address_lines, rise) - rise
            # A write's byte is what the chip takes at /WR rising; a read's what the chip drives.
            byte = trace.byte(DATA, rise if kind == "write" else rise - 1)
            cycles.append((fall, kind, chips[0], trace.byte(["A0", "A1"], fall), byte, timing))
    return [cycle[1:] for cycle in sorted(cycles)]


def record(tmp_path, extra=()):
    """Runs the rig with --vcd, sends mode, write of Port A and read of Port B through portwerk-cli;
    returns the rig's output and the file."""
    vcd = tmp_path / "bus.vcd"
    folder = boards.PortFolder()
    rig = boards.BoardProcess(boards.program("rig"), folder, extra=("--vcd", str(vcd), *extra))
    try:
        for command in (("mode", 1, "A=out"), ("write", 1, "A", "0x5a"), ("read", 1, "B")):
            subprocess.run([os.environ["PORTWERK_CLI"], "--com", str(rig.com), *map(str, command)],
                           env=folder.env, capture_output=True, timeout=60)
        # While the rig waits for the PC the file is up to date, for a viewer to reload: the read's
        # /RD pulse is in it before the rig ends (bounded only to tell a stuck file from a slow one).
        until = time.monotonic() + 30
        while len(Trace(vcd).changes["/RD"]) < 3:
            assert time.monotonic() < until, "the read cycle did not reach the file while the rig ran"
            time.sleep(0.05)
    finally:
        rig.stop()
    output = rig.output()
    folder.close()
    assert rig.process.returncode == 0, output
    return output, vcd


def read_back(vcd, tmp_path):
    """The file as sigrok-cli reads it (written back out by sigrok) and as it comes back from FST."""
    ours = Trace(vcd)
    by_sigrok = tmp_path / "sigrok.vcd"
    # sigrok samples at the file's unit; 625 units make one AVR cycle, its 16 MHz.
    subprocess.run(["sigrok-cli", "-I", f"vcd:numchannels={len(ours.names)}:downsample={PS_PER_CYCLE // 100}",
                    "-i", str(vcd), "-O", "vcd", "-o", str(by_sigrok)], check=True, timeout=120)
    fst = tmp_path / "bus.fst"
    subprocess.run(["vcd2fst", str(vcd), str(fst)], check=True, capture_output=True, timeout=120)
    from_fst = tmp_path / "from_fst.vcd"
    with open(from_fst, "w") as out:
        subprocess.run(["fst2vcd", str(fst)], check=True, stdout=out, timeout=120)
    # sigrok keeps no scopes: its names are the bare references, in the same order.
    return ours, Trace(by_sigrok, full_names=ours.names), Trace(from_fst)


def same_edges(ours, fst, sigrok):
    assert fst.names == ours.names
    for name in ours.names:
        assert fst.changes[name] == ours.changes[name], name
    # sigrok reads logic levels only: it takes an undriven line as low.
    assert sigrok.names == ours.names
    for name in ours.names:
        as_logic = []
        for when, v in ours.changes[name]:
            v = "0" if v == "z" else v
            if not as_logic or as_logic[-1][1] != v:
                as_logic.append((when, v))
        assert sigrok.changes[name] == as_logic, name


def test_a_known_frame_shows_its_bus_cycles(tmp_path):
    output, vcd = record(tmp_path)
    assert " 3 bus cycles, 0 violations" in output
    ours, sigrok, fst = read_back(vcd, tmp_path)
    assert ours.ps_per_unit == sigrok.ps_per_unit == fst.ps_per_unit == 100
    same_edges(ours, fst, sigrok)

    # Before the firmware sets its pins up nothing drives the data bus; RESET is held by its pull-up
    # until the firmware ends its pulse.
    assert all(ours.at(d, 0) == "z" for d in DATA)
    (start, high), (end, low) = fst.changes["RESET"]
    assert (start, high, low) == (0, "1", "0") and end >= MINIMUM_NS["RESET pulse width"] * 1e3

    # Measured where an undriven line is told apart from a low one: a data hold ends when the
    # firmware lets go of the line, before its pull-up takes it high.
    cycles = bus_cycles(fst)
    assert [cycle[:4] for cycle in cycles] == [("write", 1, 3, 0x8B), ("write", 1, 0, 0x5A),
                                               ("read", 1, 1, 0x5A)]
    for kind, _, _, _, timing in cycles:
        for rule, ps in timing.items():
            assert ps > 0 if rule == "address setup" else ps >= MINIMUM_NS[rule] * 1e3, (kind, rule, ps)
            assert ps % PS_PER_CYCLE == 0, (kind, rule, ps)  # every edge on a cycle
    # The port pins follow the write: Port A drives 0x5A, which Port B reads over the loopback.
    write_a = fst.pulses("/WR")[1][1]
    for port in "AB":
        assert fst.byte([f"chip1.P{port}{bit}" for bit in range(8)], write_a) == 0x5A, port


def test_a_mistimed_firmware_shows_its_short_pulses_where_the_checker_says(tmp_path):
    output, vcd = record(tmp_path, ("--firmware", os.environ["PORTWERK_SHORT_STROBES_ELF"]))
    ours, sigrok, fst = read_back(vcd, tmp_path)
    same_edges(ours, fst, sigrok)
    said = re.findall(r"violation, cycle (\d+) chip (\d): /WR pulse width ([\d.]+) ns, minimum ([\d.]+) ns",
                      output)
    short = [(rise, (rise - fall) / 1e3) for fall, rise in sigrok.pulses("/WR")
             if rise - fall < MINIMUM_NS["/WR pulse width"] * 1e3]
    # Both writes are short, unless an interrupt stretched one past the minimum; each one the
    # checker names is in the file, and no other.
    assert said and len(said) == len(short), output
    for (cycle, chip, ns, minimum), (rise, width) in zip(said, short):
        assert int(cycle) * PS_PER_CYCLE == rise
        assert float(ns) == pytest.approx(width, abs=0.05)
        assert float(minimum) == MINIMUM_NS["/WR pulse width"]
        assert sigrok.at(f"/CS{chip}", rise - 1) == "0"
