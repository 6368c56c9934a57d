#!/usr/bin/python3
"""Frames of portwerk-cli.exe under wine at the emulated board, beside the native portwerk-cli's in
the same run: each program runs one script of write and read frames on a portwerk-rig of its own,
and the rig's byte log gives what the firmware saw.

    wine_cli_frames.py --wine-run scripts/wine-run --prefix build/mingw/wine
                       --cli-exe build/mingw/tools/cli/portwerk-cli.exe
                       --native-cli build/dev/tools/cli/portwerk-cli --rig build/dev/sim/rig/portwerk-rig
                       [--writes 200] [--reads 50]

For each program it prints min / median / p99 / max of, as the rig took the bytes from its pty
(the wall clock of its byte log): the pauses inside frames, a write frame (the command byte to the
value: two pauses), a read frame (the command byte to the reply leaving the firmware: one pause,
the address byte's time on the wire and the firmware's turnaround), and the period of write frames
(from one frame's first byte to the next one's: the frame plus what the program does between two
lines of its script). The wall clock, not the emulated wire: a frame's command byte that follows
the previous frame's last byte at once waits on the wire for that one, so its stop bit ends a byte
time late and the pause after it looks a byte time short. Every read is checked against the value written
before it (loopback wiring). Status 1 when a value or a byte on the wire is wrong, 2 when a run
could not start.
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import boards  # noqa: E402

NS_PER_MS = 1e6
WRITE, READ = 1, 2  # the frames' command bytes


def value_of(i):
    """The value of the i-th write: every byte value in turn, many bits flipping each time."""
    return (i * 167 + 89) & 0xFF


def script_lines(writes, reads):
    lines = ["mode 1 A=out B=in"]
    lines += [f"write 1 A {value_of(i)}" for i in range(writes)]
    for i in range(reads):
        lines += [f"write 1 A {value_of(i)}", "read 1 B"]
    return lines


def wire(log):
    """(direction, value, wall ns) of every byte in a byte log."""
    return [(direction, value, ns) for direction, value, _, ns in boards.byte_log(log)]


def frames(sent):
    """The frames the PC sent, each as its bytes' (value, ns), with the reply's time for a read;
    the first frame is left out (the board may be reset as the port opens)."""
    result = []
    i = 0
    while i < len(sent):
        direction, value, _ = sent[i]
        if direction != "in" or value not in (WRITE, READ):
            i += 1
            continue
        length = 3 if value == WRITE else 2
        frame = [(v, c) for d, v, c in sent[i:i + length] if d == "in"]
        reply = None
        if value == READ and i + length < len(sent) and sent[i + length][0] == "out":
            reply = sent[i + length][2]
        if len(frame) == length:
            result.append((frame, reply))
        i += length + (reply is not None)
    return result[1:]


def summary(values):
    values = sorted(values)
    p99 = values[min(len(values) - 1, int(0.99 * len(values)))]
    return f"{values[0]:.3f} / {statistics.median(values):.3f} / {p99:.3f} / {values[-1]:.3f} ms (of {len(values)})"


def measure(name, command, rig, tmp, writes, reads):
    folder = boards.PortFolder()
    log = tmp / f"{name}.bytes"
    board = boards.BoardProcess(rig, folder, com=7 if name == "native" else 8, extra=("--byte-log", str(log)))
    link = None
    try:
        env = folder.env
        if name == "wine":
            link = pathlib.Path(command.prefix) / "com" / "com8"
            link.unlink(missing_ok=True)
            link.symlink_to(board.device)
        script = tmp / "frames.txt"
        script.write_text("\n".join(script_lines(writes, reads)) + "\n")
        if name == "wine":
            argv = [command.wine_run, "--prefix", command.prefix, command.cli_exe, "--com", "8", "run",
                    "Z:" + str(script).replace("/", "\\")]
        else:
            argv = [command.native_cli, "--com", "7", "run", str(script)]
        result = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=600)
    finally:
        board.stop()
        if link:
            link.unlink(missing_ok=True)
        folder.close()
    if result.returncode != 0:
        print(f"{name}: status {result.returncode}: {result.stderr}", file=sys.stderr)
        sys.exit(2)
    # The mode line prints its control word first.
    expected = [str(value_of(i)) for i in range(reads)]
    if result.stdout.split()[1:] != expected:
        print(f"{name}: reads came back wrong", file=sys.stderr)
        sys.exit(1)
    return wire(log)


def report(name, sent):
    found = frames(sent)
    pauses, write_frames, read_frames, periods = [], [], [], []
    previous_write = None
    for frame, reply in found:
        times = [t for _, t in frame]
        pauses += [(b - a) / NS_PER_MS for a, b in zip(times, times[1:])]
        if frame[0][0] == WRITE:
            write_frames.append((times[-1] - times[0]) / NS_PER_MS)
            if previous_write is not None:
                periods.append((times[0] - previous_write) / NS_PER_MS)
            previous_write = times[0]
        else:
            previous_write = None
            if reply is not None:
                read_frames.append((reply - times[0]) / NS_PER_MS)
    print(f"{name}: pauses inside frames  min / median / p99 / max {summary(pauses)}")
    print(f"{name}: write frame at board  min / median / p99 / max {summary(write_frames)}")
    print(f"{name}: read frame at board   min / median / p99 / max {summary(read_frames)}")
    print(f"{name}: write frame period    min / median / p99 / max {summary(periods)}")
    return [(v for v, _ in frame) for frame, _ in found]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--cli-exe", required=True)
    parser.add_argument("--native-cli", required=True)
    parser.add_argument("--rig", required=True)
    parser.add_argument("--writes", type=int, default=200)
    parser.add_argument("--reads", type=int, default=50)
    command = parser.parse_args()
    command.prefix = os.path.abspath(command.prefix)
    with tempfile.TemporaryDirectory(prefix="portwerk-wine-frames-") as tmp:
        tmp = pathlib.Path(tmp)
        sent = {name: measure(name, command, command.rig, tmp, command.writes, command.reads)
                for name in ("native", "wine")}
    by_program = {name: [list(frame) for frame in report(name, sent[name])] for name in sent}
    if by_program["native"] != by_program["wine"]:
        print("the two programs' frames differ on the wire", file=sys.stderr)
        return 1
    print("the frames are the same bytes on the wire")
    return 0


if __name__ == "__main__":
    sys.exit(main())
