"""A test of a PORTWERK board in the loopback wiring (on each chip PA0-7 wired to PB0-7 and
PC0-3 to PC4-7), with pytest and the portwerk module.

The board comes from the portwerk module's pytest plugin (its fixture portwerk_board); name it
and run the test:

    pytest-3 examples/test_loopback.py --portwerk-com 1     # or PORTWERK_COM=1
    pytest-3 examples/test_loopback.py --portwerk-device /dev/ttyACM0
    pytest-3 examples/test_loopback.py --portwerk-sim rig   # the firmware on a simulated board

With no board named, the tests are skipped. Only one end of a wire is an output at any time, and
every group is an input again at the end.
"""
from typing import Iterator

import portwerk
import pytest

WALKING = [1 << bit for bit in range(8)] + [0xFF ^ (1 << bit) for bit in range(8)] + [0x00, 0xFF, 0x55, 0xAA]

# (driving group, reading group, its values)
WIRES = [
    ("A", "B", WALKING),
    ("B", "A", WALKING),
    ("C0-3", "C4-7", range(16)),
    ("C4-7", "C0-3", range(16)),
]


@pytest.fixture(scope="module")
def board(portwerk_board: portwerk.Board) -> Iterator[portwerk.Board]:
    yield portwerk_board
    for chip in (1, 2):
        portwerk_board.mode(chip)  # every group In again


@pytest.mark.parametrize("chip", [1, 2])
@pytest.mark.parametrize("out, into, values", WIRES, ids=[f"{w[0]}-to-{w[1]}" for w in WIRES])
def test_every_value_arrives_over_the_wires(board, chip, out, into, values):
    board.mode(chip)  # all In first, so no wire has two drivers while the direction turns
    board.mode(chip, **{out: "out"})
    wrong = {}
    for value in values:
        board.write(chip, out, value)
        seen = board.read(chip, into)
        if seen != value:
            wrong[value] = seen
    assert not wrong, f"chip {chip}, {out} to {into}: sent -> read " + ", ".join(
        f"{sent:#04x} -> {seen:#04x}" for sent, seen in wrong.items())


@pytest.mark.parametrize("chip", [1, 2])
def test_single_bits_follow_on_the_far_side(board, chip):
    board.mode(chip)
    board.mode(chip, A="out", C0_3="out")
    board.write(chip, "A", 0)
    board.write(chip, "C0-3", 0)
    for bit in range(8):
        board.bit(chip, f"PA{bit}", 1)
        assert board.read(chip, "B") == (2 << bit) - 1
    for bit in range(4):
        board.bit(chip, f"PC{bit}", 1)
        assert board.read(chip, "C4-7") == (2 << bit) - 1
