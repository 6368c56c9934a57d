#!/usr/bin/python3
"""The loopback sweep as a plain pyserial script, the peer of portwerk_loopback_sweep.

    pyserial_sweep.py DEVICE VALUES

Chip 1's Port A out; for every value a write frame to Port A and a read frame of Port B, each
byte written at once and the pauses slept; the read takes the first byte that comes (300 ms
time-out) after clearing what waits. Prints the sweep's milliseconds, the count of wrong replies and
the count of reads without a reply.
"""
import sys
import time

import serial

PAUSE = 0.010


def frame(port, *data):
    for i, byte in enumerate(data):
        if i:
            time.sleep(PAUSE)
        port.write(bytes([byte]))


def main(device, values):
    with serial.Serial(device, 9600, timeout=0.3) as port:
        frame(port, 1, 3, 139)  # chip 1: Port A out
        wrong = missing = 0
        start = time.monotonic()
        for value in range(values):
            frame(port, 1, 0, value & 0xFF)
            port.reset_input_buffer()
            frame(port, 2, 1)
            reply = port.read(1)
            if not reply:
                missing += 1
            elif reply != bytes([value & 0xFF]):
                wrong += 1
        elapsed = (time.monotonic() - start) * 1000
        frame(port, 1, 3, 155)
    print(f"{elapsed:.3f} {wrong} {missing}")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
