"""The Python module portwerk against both simulated boards on ptys: the calls of its example,
both read modes, its errors and its help."""
import inspect
import os

import portwerk
import pytest


def test_the_example_runs_against_the_board(board):
    with portwerk.open(com=board.com) as b:
        assert b.mode(1, A="out") == 139  # B, C0-3, C4-7 stay "in"
        b.write(1, "A", 0x81)
        assert b.read(1, "B") == 0x81
        assert b.read(1, "B", mode="window") == 0x81
        b.bit(1, "PA3", 1)
        b.bit(1, "PA0", False)
        assert b.read(1, "B") == 0x88
        assert b.is_open
    assert not b.is_open


def test_whole_chip_reads_and_masked_writes(board):
    with portwerk.open(com=board.com) as b:
        b.mode(1, A="out", C0_3="out")  # looped to B and to C4-7
        b.write(1, "A", 0x5A)
        b.write(1, "C0-3", 0x6)
        assert b.read_chip(1) == 0x66_5A_5A
        b.write_masked(1, "A", 0xFF, 0x0F)
        b.write_masked(1, "C0-3", 0b1001, 0b0011)
        assert b.read_chip(1, mode="window") == 0x55_5F_5F
        b.write_masked(1, "A", 0x00, 0)  # nothing to change
        assert b.read(1, "B") == 0x5F


def test_groups_by_keyword_and_port_c_halves(board):
    with portwerk.open(device=board.device, read_mode="window") as b:
        assert b.read_mode == "window"
        assert b.mode(2, C0_3="out") == 154
        b.write(2, "C0-3", 0b0110)
        assert b.read(2, "c4-7") == 6
        assert b.mode(2, **{"C4-7": "out"}, B="in") == 147
        b.write(2, "C4-7", 9)
        assert b.read(2, "C0-3", mode="fast") == 9
        assert b.read(2, "C") == 0x99  # the low half, an input now, reads the wires
        assert b.mode(2) == 155  # every group In again


@pytest.mark.parametrize("call, says", [
    (lambda b: b.mode(3), "chip is 1 or 2"),
    (lambda b: b.mode(1, D="out"), "group is"),
    (lambda b: b.mode(1, A="up"), '"in" or "out"'),
    (lambda b: b.mode(1, C0_3="out", C="in"), "a second time"),  # C is both halves
    (lambda b: b.write(1, "A", 256), "0..255"),
    (lambda b: b.write(1, "C0-3", 16), "0..15"),
    (lambda b: b.read(1, "B", mode="slow"), '"fast" or "window"'),
    (lambda b: b.bit(1, "PA9", 1), "pin is"),
    (lambda b: b.write_masked(1, "C4-7", 1, 16), "mask of C4-7 takes 0..15"),
    (lambda b: b.bit(1, "PA1", 2), "set with 1 and cleared with 0"),
])
@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_bad_names_and_values_are_value_errors(board, call, says):
    with portwerk.open(com=board.com) as b:
        with pytest.raises(ValueError, match=says):
            call(b)


def test_errors_of_the_port(folder, silent):
    folder.map(3, "/nonexistent/ttyACM3")
    with pytest.raises(portwerk.PortError, match="not available"):
        portwerk.open(com=3)
    with pytest.raises(portwerk.PortError, match="no such device"):
        portwerk.open(device="/nonexistent/ttyUSB0")
    with pytest.raises(ValueError, match="one of them"):
        portwerk.open(com=1, device="/dev/ttyACM0")
    with pytest.raises(portwerk.NoReply, match="did not answer"):
        portwerk.open(com=5)
    with portwerk.open(com=5, settle=0) as b:
        with pytest.raises(TimeoutError, match="chip 2 port B"):
            b.read(2, "B")
    with pytest.raises(portwerk.PortError, match="closed"):
        b.write(1, "A", 1)


def test_help_tells_how_to_use_it():
    assert "with portwerk.open(com=1) as board" in portwerk.__doc__
    for call in (portwerk.open, portwerk.Board.mode, portwerk.Board.write, portwerk.Board.read,
                 portwerk.Board.bit):
        assert len(call.__doc__.splitlines()) > 3, call


@pytest.mark.parametrize("error, bases", [
    (portwerk.Error, (OSError,)),
    (portwerk.PortError, (portwerk.Error, OSError)),
    (portwerk.NoReply, (portwerk.Error, TimeoutError, OSError)),
])
def test_errors_have_one_base_that_is_an_os_error(error, bases):
    assert error.__module__ == "portwerk"
    assert all(issubclass(error, base) for base in bases)


@pytest.mark.parametrize("call, error", [
    (lambda b: b.mode(1, A=1), TypeError),  # a name of the wrong type
    (lambda b: b.write("1", "A", 1), TypeError),
    (lambda b: b.write(1, "A", 1.5), TypeError),
    (lambda b: b.write(1, "A", -1), ValueError),  # the right type, out of range
    (lambda b: b.mode(1, A="sideways"), ValueError),
])
@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_a_wrong_type_is_a_type_error_and_a_wrong_value_a_value_error(board, call, error):
    with portwerk.open(com=board.com) as b:
        with pytest.raises(error):
            call(b)


@pytest.mark.parametrize("call, signature", [
    (portwerk.open, "(*, com=None, device=None, settle=None, read_mode='fast')"),
    (portwerk.Board.mode, "(self, chip, **groups)"),
    (portwerk.Board.write, "(self, chip, group, value)"),
    (portwerk.Board.read, "(self, chip, group, mode=None)"),
    (portwerk.Board.bit, "(self, chip, pin, value)"),
    (portwerk.Board.close, "(self)"),
])
@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_signatures_can_be_inspected(call, signature, board):
    assert str(inspect.signature(call)) == signature
    if call is not portwerk.open:  # a bound method without self
        with portwerk.open(com=board.com) as b:
            bound = getattr(b, call.__name__)
            assert str(inspect.signature(bound)) == signature.replace("self, ", "").replace("self", "")


def test_the_version_is_the_builds():
    assert portwerk.__version__ == os.environ["PORTWERK_VERSION"]


def test_a_nul_byte_in_a_device_path_is_a_value_error(silent):
    # The path up to the NUL is a line that would open: the call must not get that far.
    with pytest.raises(ValueError, match="no NUL byte"):
        portwerk.open(device=silent.device + "\0/../ttyUSB0", settle=0)


@pytest.mark.parametrize("call", [lambda b: b.read(1, "B"), lambda b: b.write(1, "A", 1)], ids=["read", "write"])
def test_a_board_that_goes_away_is_a_port_error_with_the_clis_code(board, call):
    b = portwerk.open(com=board.com)
    board.stop()  # its pty goes with it, as an unplugged board's device does
    with pytest.raises(portwerk.PortError) as raised:
        call(b)
    assert raised.value.reason == "gone", raised.value
    assert "Unknown error" not in str(raised.value)
    print(raised.value)


@pytest.mark.parametrize("target, reason", [
    ({"device": "/nonexistent/ttyUSB0"}, "missing"),
    ({"device": "/dev/null"}, "not_a_serial_line"),
])
def test_a_port_error_names_its_kind_as_the_cli_does(target, reason):
    with pytest.raises(portwerk.PortError) as raised:
        portwerk.open(**target)
    assert raised.value.reason == reason
    assert portwerk.NoReply.reason == "no_reply" and issubclass(portwerk.NoReply, portwerk.Error)
