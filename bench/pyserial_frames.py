#!/usr/bin/python3
"""The same register frames as the tool sends, written the way a user would with pyserial.

Driven line by line on stdin by the frame-timing benchmark, so that its frames and ours
alternate in one run:
    open PATH                open the port (9600 8N1, read time-out 0.3 s)
    set ADDR VALUE           one write frame, not timed
    w ADDR VALUE...          a write frame of each value; prints "w WALL GAP1 GAP2 CPU" for each
    r WADDR RADDR VALUE...   for each value a write frame to WADDR (not timed), then a read frame of
                             RADDR; prints "r WALL GAP LAST CPU" for each (LAST -1: no reply)
    close                    close the port
Every command ends with a line "ok". Times are in ns of CLOCK_MONOTONIC, like the benchmark's
own; a GAP runs from the start of one write call to the start of the next; CPU is the
thread's CPU time (user and system) during the frame, in ns.
"""
import sys
import time

import serial

PAUSE_S = 0.010
IDLE_S = 0.005  # between frames, like the benchmark's own frames


def write_frame(port, address, value):
    """Returns the start times of the three writes."""
    first = time.monotonic_ns()
    port.write(bytes([1]))
    time.sleep(PAUSE_S)
    second = time.monotonic_ns()
    port.write(bytes([address]))
    time.sleep(PAUSE_S)
    third = time.monotonic_ns()
    port.write(bytes([value]))
    return first, second, third


def read_frame(port, address):
    """Returns the start times of the two writes and the last byte received (-1: none)."""
    first = time.monotonic_ns()
    port.write(bytes([2]))
    time.sleep(PAUSE_S)
    second = time.monotonic_ns()
    port.write(bytes([address]))
    last = -1
    while True:
        got = port.read(1)
        if not got:
            return first, second, last
        last = got[0]


def main():
    port = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "open":
            port = serial.Serial(words[1], 9600, bytesize=8, parity="N", stopbits=1, timeout=0.3)
        elif words[0] == "close" and port is not None:
            port.close()
            port = None
        elif words[0] == "set":
            write_frame(port, int(words[1]), int(words[2]))
            time.sleep(IDLE_S)
        elif words[0] == "w":
            address = int(words[1])
            for value in (int(w) for w in words[2:]):
                cpu = time.thread_time_ns()
                first, second, third = write_frame(port, address, value)
                wall, cpu = time.monotonic_ns() - first, time.thread_time_ns() - cpu
                print("w", wall, second - first, third - second, cpu)
                time.sleep(IDLE_S)
        elif words[0] == "r":
            write_address, address = int(words[1]), int(words[2])
            for value in (int(w) for w in words[3:]):
                write_frame(port, write_address, value)
                time.sleep(IDLE_S)
                cpu = time.thread_time_ns()
                first, second, last = read_frame(port, address)
                wall, cpu = time.monotonic_ns() - first, time.thread_time_ns() - cpu
                print("r", wall, second - first, last, cpu)
                time.sleep(IDLE_S)
        print("ok", flush=True)


if __name__ == "__main__":
    main()
