#!/usr/bin/python3
"""Memory over a long run: one board kept open for many fast reads and writes, through the Python
module or through `portwerk-cli run`, with the resident set (VmRSS) taken after the first 1,000
operations and at the end. Every read is checked: each write puts a new value on Port A, and the
next read of Port B must bring it back through the loopback wiring.

    rss_soak.py python|cli --board PROGRAM [--cli PROGRAM] [--operations N] [--reads-only]
                [--json FILE] [--max-growth-kib K]

The board program (portwerk-board) runs in a port folder of its own under TMPDIR. --operations
counts writes and reads together (alternating; with --reads-only, reads only). Prints one line of
figures and, with --json, writes them. Status 1 when a read came back wrong or not at all, or the
growth after the first 1,000 operations exceeds --max-growth-kib; 2 when the run could not start.
"""
import argparse
import json
import os
import pathlib
import pty
import re
import signal
import subprocess
import sys
import tempfile
import time

WARM_UP = 1000  # operations before the first RSS sample: buffers, caches and the line set up
COM = 7


def rss_kib(pid="self"):
    """VmRSS of a process in KiB, None once it has gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return None
    found = re.search(r"^VmRSS:\s+(\d+) kB", text, re.M)
    return int(found.group(1)) if found else None


def value_of(i):
    """The value of the i-th write: every byte value in turn, many bits flipping each time."""
    return (i * 167 + 89) & 0xFF


def operations(count, reads_only):
    """The operations in order: ("write", value) and ("read", expected value); reads only after
    one write, so that there is a value to expect."""
    last = None
    for i in range(count):
        if i % 2 or (reads_only and i):
            yield "read", last
        else:
            last = value_of(i // 2)
            yield "write", last


class Board:
    """The board program in a port folder of its own, registered as COM7."""

    def __init__(self, program):
        self._dir = tempfile.TemporaryDirectory(prefix="portwerk-soak-")
        root = pathlib.Path(self._dir.name)
        ports = root / "portwerk" / "ports"
        ports.mkdir(parents=True, mode=0o700)
        os.chmod(root / "portwerk", 0o700)
        self.env = dict(os.environ, XDG_CONFIG_HOME=str(root))
        os.environ["XDG_CONFIG_HOME"] = str(root)  # for the Python module in this process
        self.log = open(root / "board.log", "wb")
        self.process = subprocess.Popen([program, "--com", str(COM), "--wiring", "loopback"], stdout=self.log,
                                        stderr=subprocess.STDOUT, env=self.env)
        until = time.monotonic() + 10
        while not os.path.lexists(ports / f"COM{COM}"):
            if self.process.poll() is not None or time.monotonic() > until:
                self.close()
                raise RuntimeError(f"{program} made no COM{COM} entry")
            time.sleep(0.01)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.log.close()
        self._dir.cleanup()


def soak_python(count, reads_only):
    import portwerk  # the module under test; PYTHONPATH names where it was built

    figures = {"mismatches": 0, "missing": 0}
    with portwerk.open(com=COM) as board:
        board.mode(1, A="out")
        for i, (kind, value) in enumerate(operations(count, reads_only)):
            if i == WARM_UP:
                figures["rss_after_warm_up_kib"] = rss_kib()
            if kind == "write":
                board.write(1, "A", value)
                continue
            try:
                got = board.read(1, "B")
            except portwerk.NoReply:
                figures["missing"] += 1
                continue
            figures["mismatches"] += got != value
        figures["rss_end_kib"] = rss_kib()
    return figures


def soak_cli(cli, env, count, reads_only, folder):
    """portwerk-cli run on a script of all the operations; its output on a pty, so that it comes
    line by line, and its RSS taken as the lines come."""
    script = pathlib.Path(folder) / "soak.txt"
    expected = []
    with open(script, "w") as out:
        out.write("mode 1 A=out\n")
        for kind, value in operations(count, reads_only):
            if kind == "write":
                out.write(f"write 1 A {value}\n")
            else:
                out.write("read 1 B\n")
                expected.append(value)
    master, slave = pty.openpty()
    process = subprocess.Popen([cli, "--com", str(COM), "run", str(script)], stdout=slave, stderr=subprocess.PIPE,
                               env=env)
    os.close(slave)
    figures = {"mismatches": 0, "missing": 0}
    lines, pending, done = [], b"", 0
    reads_per_operation = 1 if reads_only else 0.5
    last_rss = None
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the program has ended: the pty's other side is closed
            break
        if not chunk:
            break
        pending += chunk
        *complete, pending = pending.split(b"\n")
        lines += [line.strip() for line in complete]
        sample = rss_kib(process.pid)
        if sample is not None:
            last_rss = sample
        # The first line is the control word; each later one a read.
        done = max(0, len(lines) - 1) / reads_per_operation
        if "rss_after_warm_up_kib" not in figures and done >= WARM_UP:
            figures["rss_after_warm_up_kib"] = last_rss
    os.close(master)
    error = process.stderr.read().decode(errors="replace")
    status = process.wait()
    figures["rss_end_kib"] = last_rss
    replies = lines[1:]
    figures["missing"] = len(expected) - len(replies)
    figures["mismatches"] = sum(1 for got, want in zip(replies, expected) if got != str(want).encode())
    if status != 0:
        figures["error"] = f"portwerk-cli ended with status {status}: {error.strip()}"
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("front_end", choices=("python", "cli"))
    parser.add_argument("--board", required=True, help="the simulated board program (portwerk-board)")
    parser.add_argument("--cli", help="portwerk-cli, for the cli front end")
    parser.add_argument("--operations", type=int, default=100_000)
    parser.add_argument("--reads-only", action="store_true")
    parser.add_argument("--json")
    parser.add_argument("--max-growth-kib", type=int, help="fail when RSS grows more after the warm-up")
    args = parser.parse_args()
    if args.operations <= WARM_UP:
        parser.error(f"--operations must be more than the {WARM_UP} of the warm-up")
    if args.front_end == "cli" and not args.cli:
        parser.error("the cli front end needs --cli")
    # Ended from outside (an interrupted scripts/bench): the board and its folder go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    try:
        board = Board(args.board)
    except (OSError, RuntimeError) as error:
        print(f"rss_soak: {error}", file=sys.stderr)
        return 2
    start = time.monotonic()
    try:
        if args.front_end == "python":
            figures = soak_python(args.operations, args.reads_only)
        else:
            with tempfile.TemporaryDirectory(prefix="portwerk-soak-cli-") as folder:
                figures = soak_cli(args.cli, board.env, args.operations, args.reads_only, folder)
    finally:
        board.close()
    figures.update(front_end=args.front_end, operations=args.operations, reads_only=args.reads_only,
                   seconds=round(time.monotonic() - start, 1), max_growth_kib=args.max_growth_kib)
    before, end = figures.get("rss_after_warm_up_kib"), figures.get("rss_end_kib")
    figures["growth_kib"] = end - before if before is not None and end is not None else None
    kind = "fast reads" if args.reads_only else "fast writes and reads"
    print(f"{args.operations} {kind} through {args.front_end}: RSS {before} KiB after {WARM_UP}, {end} KiB at the "
          f"end ({figures['growth_kib']} KiB growth), {figures['mismatches']} wrong, {figures['missing']} missing, "
          f"{figures['seconds']} s")
    failed = [f"{figures[k]} {what}" for k, what in (("mismatches", "wrong"), ("missing", "missing")) if figures[k]]
    if "error" in figures:
        failed.append(figures["error"])
    if figures["growth_kib"] is None:
        failed.append("no RSS figures")
    elif args.max_growth_kib is not None and figures["growth_kib"] > args.max_growth_kib:
        failed.append(f"RSS grew {figures['growth_kib']} KiB, more than {args.max_growth_kib}")
    if failed:
        figures["failed"] = "; ".join(failed)
        print("FAILED: " + figures["failed"])
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(figures) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
