#!/usr/bin/python3
"""Time per call through the Python module: writes and fast reads, one board kept open, each read
checked (a write puts a value on Port A, the read of Port B must bring it back through the
loopback wiring).

    python_calls.py --board PROGRAM [--calls N] [--json FILE]

PROGRAM is portwerk-rig (the real firmware at 9600 baud) or portwerk-board, run in a port folder of
its own. Prints one line of figures (median and mean ms per write and per read) and, with --json,
writes them. Status 1 when a read came back wrong or not at all, 2 when the run could not start.
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rss_soak import COM, Board, value_of  # noqa: E402


def timed_calls(calls):
    import portwerk  # the module under test; PYTHONPATH names where it was built

    writes, reads, figures = [], [], {"mismatches": 0, "missing": 0}
    with portwerk.open(com=COM) as board:
        board.mode(1, A="out")
        for i in range(calls):
            value = value_of(i)
            start = time.perf_counter()
            board.write(1, "A", value)
            middle = time.perf_counter()
            try:
                got = board.read(1, "B")
            except portwerk.NoReply:
                figures["missing"] += 1
                continue
            end = time.perf_counter()
            writes.append((middle - start) * 1000)
            reads.append((end - middle) * 1000)
            figures["mismatches"] += got != value
    for name, times in (("write", writes), ("read", reads)):
        figures[name] = {"n": len(times), "median_ms": statistics.median(times), "mean_ms": statistics.fmean(times),
                         "max_ms": max(times)}
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--board", required=True)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--json")
    args = parser.parse_args()
    try:
        board = Board(args.board)
    except (OSError, RuntimeError) as error:
        print(f"python_calls: {error}", file=sys.stderr)
        return 2
    try:
        figures = timed_calls(args.calls)
    finally:
        board.close()
    figures["board"] = os.path.basename(args.board)
    w, r = figures["write"], figures["read"]
    print(f"{figures['board']}: write {w['median_ms']:.2f} ms median, {w['mean_ms']:.2f} mean; fast read "
          f"{r['median_ms']:.2f} ms median, {r['mean_ms']:.2f} mean ({w['n']} each; {figures['mismatches']} wrong, "
          f"{figures['missing']} missing)")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out)
    return 1 if figures["mismatches"] or figures["missing"] else 0


if __name__ == "__main__":
    sys.exit(main())
