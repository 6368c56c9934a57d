"""portwerk-cli end to end: the program against both simulated boards on ptys, its output, its
exit statuses, scripts and watching."""
import json
import os
import re
import signal
import subprocess
import time

import boards  # the test kit, on the path by conftest.py
import pytest


def ok(result):
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_every_command_against_the_board(cli, board):
    com = ("--com", board.com)
    assert ok(cli(*com, "mode", 1, "A=out")) == "139\n"
    assert ok(cli(*com, "write", 1, "A", "0x81")) == ""
    assert ok(cli(*com, "read", 1, "B")) == "129\n"
    assert ok(cli(*com, "--read-mode", "window", "read", 1, "B")) == "129\n"
    assert ok(cli(*com, "bit", 1, "PA0", 0)) == ""
    assert ok(cli(*com, "bit", 1, "PA6", 1)) == ""  # in a fresh process: the latch is read back
    assert ok(cli(*com, "read", 1, "B")) == "192\n"

    # Port C halves, their values 0..15 as the window shows them; one bit by set/reset word.
    assert ok(cli(*com, "mode", 2, "C0-3=out", "B=in")) == "154\n"
    assert ok(cli(*com, "write", 2, "C0-3", "0b1001")) == ""
    assert ok(cli(*com, "read", 2, "C4-7")) == "9\n"
    assert ok(cli(*com, "bit", 2, "PC1", 1)) == ""
    assert ok(cli(*com, "read", 2, "C")) == f"{0xBB}\n"

    # By device path, with one JSON object per result.
    dev = ("--device", board.device, "--json")
    assert json.loads(ok(cli(*dev, "mode", 1))) == {"command": "mode", "chip": 1, "control_word": 155,
                                                     "version": 1}
    assert json.loads(ok(cli(*dev, "read", 2, "C4-7"))) == {"command": "read", "chip": 2, "group": "C4-7",
                                                             "value": 11, "version": 1}
    assert json.loads(ok(cli(*dev, "bit", 2, "PC0", 0))) == {"command": "bit", "chip": 2, "pin": "PC0",
                                                              "value": 0, "version": 1}


@pytest.mark.parametrize("board", ["board"], indirect=True)
@pytest.mark.parametrize("args, says", [
    ((), "no command"),
    (("read", 1, "A"), "--com N or --device PATH"),
    (("--com", 5, "--device", "/dev/null", "read", 1, "A"), "once"),
    (("--com", 13, "read", 1, "A"), "--com is 1..12"),
    (("--com", 5, "--read-mode", "slow", "read", 1, "A"), "fast or window"),
    (("--com", 5, "--bogus", "read", 1, "A"), "unknown option"),
    (("--com", 5, "blink", 1), "unknown command"),
    (("--com", 5, "read", 3, "A"), "CHIP is 1 or 2"),
    (("--com", 5, "read", 1, "D"), "GROUP is"),
    (("--com", 5, "read", 1), "usage: read CHIP GROUP"),
    (("--com", 5, "write", 1, "A", 256), "0..255"),
    (("--com", 5, "write", 1, "C4-7", 16), "0..15"),
    (("--com", 5, "write", 1, "A", "0x1g"), "0..255"),
    (("--com", 5, "bit", 1, "PA8", 1), "PIN is"),
    (("--com", 5, "bit", 1, "PA1", 2), "cleared with 0"),
    (("--com", 5, "mode", 1, "A=up"), "GROUP=in or GROUP=out"),
    (("--com", 5, "mode", 1, "A=out", "a=in"), "second time"),
    (("--com", 5, "watch", 1, "A", "--count", 0), "--count is 1.."),
    (("--com", 5, "watch", 1, "A", "--every", 5), "unknown option \"--every\""),
    (("--com", 5, "monitor", 1), "usage: monitor CHIP LINE..."),
    (("--com", 5, "monitor", 1, "B", "PD3"), 'LINE is a group (A, B, C0-3, C4-7, C) or a pin'),
    (("--com", 5, "monitor", 1, "B", "--count", 0), "--count is 1.."),
    (("--com", 5, "monitor", 1, "B", "--duration", 0), "--duration is seconds"),
    (("--com", 5, "monitor", 1, "B", "--idle-timeout", "1.5s"), "--idle-timeout is seconds"),
    (("--com", 5, "monitor", 1, "B", "--duration", "0.0000001"), "--duration is seconds"),
    (("--com", 5, "monitor", 1, "B", "--format", "png"), "--format is text, json, csv or vcd"),
])
def test_usage_errors_end_with_1_before_anything_is_sent(cli, board, args, says):
    result = cli(*args)
    assert result.returncode == 1
    assert says in result.stderr
    assert result.stdout == ""
    assert "opened the port" not in board.output()


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_help(cli, board):
    result = cli("--help")
    assert result.returncode == 0
    for command in ("mode", "write", "read", "bit", "watch", "monitor", "run", "selftest"):
        assert f"\n  {command} " in result.stdout


@pytest.mark.parametrize("board", ["board"], indirect=True)
@pytest.mark.parametrize("args, says", [
    (("read", "--help"), ["Usage: portwerk-cli read [OPTIONS] CHIP GROUP", "reads a group", "GROUP"]),
    (("--com", 5, "write", "-h"), ["Usage: portwerk-cli write [OPTIONS] CHIP GROUP VALUE", "0..255"]),
    (("watch", "--help"), ["--interval MS", "--count N"]),
    (("monitor", "--help"), ["CHIP LINE...", "--idle-timeout SECONDS", "text|json|csv|vcd"]),
    (("selftest", "--help"), ["--chip 1|2|both", "--json"]),
    (("run", "--help", "--com", 5), ["FILE", "standard input"]),
])
def test_each_command_explains_itself_and_sends_nothing(cli, board, args, says):
    result = cli(*args)
    assert result.returncode == 0, result.stderr
    for text in says:
        assert text in result.stdout
    assert "opened the port" not in board.output()


def test_options_go_before_or_after_the_command(cli, board):
    assert ok(cli("mode", 1, "A=out", "--com", board.com)) == "139\n"
    assert ok(cli("write", 1, "A", 0x21, "--com", board.com)) == ""
    assert ok(cli("read", 1, "B", "--com", board.com)) == "33\n"
    assert json.loads(ok(cli("--com", board.com, "read", 1, "B", "--json"))) == {
        "command": "read", "chip": 1, "group": "B", "value": 33, "version": 1}
    assert ok(cli("--device", board.device, "read", "--read-mode", "window", 1, "B")) == "33\n"


def test_a_port_that_cannot_be_opened_ends_with_2(cli, folder):
    folder.map(4, "/nonexistent/ttyACM9")
    result = cli("--com", 4, "read", 1, "A")
    assert result.returncode == 2
    assert "COM4" in result.stderr and "not available" in result.stderr
    result = cli("--device", "/nonexistent/ttyUSB0", "write", 1, "A", 1)
    assert result.returncode == 2
    assert "no such device" in result.stderr


def test_a_line_that_never_answers_ends_with_3(cli, silent):
    result = cli("--com", 5, "mode", 1, "A=out")  # waits for an answer before it writes
    assert result.returncode == 3
    assert "did not answer" in result.stderr
    result = cli("--com", 5, "--settle", 0, "read", 1, "B")
    assert result.returncode == 3
    assert "no reply" in result.stderr


SCRIPT = """\
# chip 1: Port A drives Port B over the loopback wires
mode 1 A=out      # 139
write 1 A 0x0F

read 1 B
bit 1 PA7 1
read 1 B
"""


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_run_keeps_one_port_open_for_the_whole_script(cli, board, tmp_path):
    script = tmp_path / "sweep.txt"
    script.write_text(SCRIPT)
    assert ok(cli("--com", board.com, "run", script)) == "139\n15\n143\n"
    # One open: the board sees the port closed once, at the end, and never opened again.
    until = time.monotonic() + 5
    while "closed the port" not in board.output() and time.monotonic() < until:
        time.sleep(0.01)
    assert board.output().count("closed the port") == 1
    assert "opened the port" not in board.output()
    assert ok(cli("--com", board.com, "--json", "run", "-", input="read 1 A\n")) == \
        '{"command":"read","chip":1,"group":"A","value":143,"version":1}\n'


def test_ctrl_c_during_a_script_leaves_whole_frames_for_the_next_program(cli, folder, tmp_path):
    # Stopped between two bytes of a frame, the board would take the next program's first bytes,
    # which come within its resync gap, as the frame's rest: the read below would come back wrong.
    log = tmp_path / "wire.bytes"
    rig = boards.BoardProcess(boards.program("rig"), folder, extra=("--byte-log", str(log)))
    script = tmp_path / "writes.txt"
    script.write_text("mode 1 A=out\n" + "write 1 A 0x55\n" * 1000)
    try:
        for pause in (0.3, 0.307, 0.315, 0.322):  # a write frame takes about 21 ms: anywhere in it
            run = cli.start("--com", rig.com, "run", script)
            assert run.stdout.readline() == "139\n", run.stderr.read()
            time.sleep(pause)
            run.send_signal(signal.SIGINT)
            assert run.wait(10) == -signal.SIGINT
            assert ok(cli("--com", rig.com, "read", 1, "A")) == "85\n"
    finally:
        rig.stop()
    boards.assert_whole_frames(*boards.wire_frames(log))


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_run_checks_the_whole_script_before_it_opens_the_port(cli, board, tmp_path):
    script = tmp_path / "bad.txt"
    script.write_text("mode 1 A=out\nwrite 1 A 1\n\nwrite 1 A 300\n")
    result = cli("--com", board.com, "run", script)
    assert result.returncode == 1
    assert f"{script}:4:" in result.stderr and "0..255" in result.stderr
    assert "opened the port" not in board.output()
    result = cli("--com", board.com, "run", "-", input="run other.txt\n")
    assert result.returncode == 1 and "not taken in a script" in result.stderr


def test_run_names_the_line_whose_read_got_no_reply(cli, silent):
    result = cli("--com", 5, "--settle", 0, "run", "-", input="write 1 A 1\n# then\nread 1 B\n")
    assert result.returncode == 3
    assert "standard input:3:" in result.stderr


def test_watch_sees_a_change_made_by_a_second_process(cli, board):
    com = ("--com", board.com)
    ok(cli(*com, "mode", 1, "A=out"))
    ok(cli(*com, "write", 1, "A", 5))
    watch = cli.start(*com, "watch", 1, "B", "--interval", 20, "--count", 2)
    try:
        first = watch.stdout.readline()
        assert first.rstrip().endswith(" 5"), first + watch.stderr.read()
        # The watch lets go of the port between its reads, so another program gets in.
        ok(cli(*com, "write", 1, "A", 0x42))
        out, err = watch.communicate(timeout=30)
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
    assert watch.returncode == 0, err
    stamp, value = out.split()  # one line: the change (the first value was read above)
    assert value == "66"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", stamp), stamp


@pytest.mark.parametrize("board", ["board"], indirect=True)
@pytest.mark.parametrize("script, stdin, says", [
    ("@folder", None, "is a folder; run takes a file or - for standard input"),
    ("/dev/zero", None, "/dev/zero is not a regular file"),
    ("@fifo", None, "is not a regular file"),
    ("-", b"\0" * 100000, "standard input:1: a NUL byte"),
    ("@file", b"read 1 A\nread 1\0 B\n", ":2: a NUL byte"),
    ("@file", b"read 1 A\n\n" + b"#" * 5000 + b"\n", ":3: a line longer than 4096 bytes"),
    ("-", b"read 1 A\n" + b" " * 4097, "standard input:2: a line longer than 4096 bytes"),
], ids=["folder", "device", "fifo", "nul-stdin", "nul-file", "long-line-file", "long-line-stdin"])
def test_run_takes_only_a_regular_file_or_standard_input_of_bounded_lines(cli, board, tmp_path, script, stdin,
                                                                          says):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    file = tmp_path / "script.txt"
    if script == "@file":
        file.write_bytes(stdin)
        stdin = None
    path = {"@folder": tmp_path, "@fifo": fifo, "@file": file}.get(script, script)
    result = subprocess.run([cli.program, "--com", str(board.com), "run", str(path)], input=stdin,
                            capture_output=True, env=cli.env, timeout=30)
    assert result.returncode == 1, result.stderr
    assert says in result.stderr.decode(), result.stderr
    assert "opened the port" not in board.output()


def test_expect_and_sleep_in_a_script(cli, board, tmp_path):
    script = tmp_path / "check.txt"
    script.write_text("mode 1 A=out\nwrite 1 A 0x81\nexpect 1 B 0x81\nsleep 20\nexpect 1 B 0x01 0x0f\n"
                      "expect 1 B 0x80\nwrite 1 A 0\n")
    result = cli("--com", board.com, "run", script)
    assert result.returncode == 4, result.stderr
    assert result.stdout == "139\n"
    assert f"{script}:6: expect 1 B: read 129 (0x81), expected 128 (0x80)" in result.stderr
    assert json.loads(ok(cli("--com", board.com, "--json", "expect", 1, "B", 0x81))) == {
        "command": "expect", "chip": 1, "group": "B", "value": 0x81, "mask": 255, "version": 1}


@pytest.mark.parametrize("board", ["board"], indirect=True)
@pytest.mark.parametrize("script, says", [
    ("mode 1 B=out\nwrite 1 A 1\n", "write to A of chip 1, which mode on line 1 set to input"),
    ("mode 2 A=out C4-7=out\nwrite 1 B 1\nbit 2 PC1 1\n", "bit to C0-3 of chip 2, which mode on line 1"),
    ("mode 1 A=out C0-3=out\nwrite 1 C 0x11\n", "write to C4-7 of chip 1"),
])
def test_a_write_to_a_group_this_session_set_to_input_is_refused_before_anything_is_sent(cli, board, script,
                                                                                        says):
    result = cli("--com", board.com, "run", "-", input=script)
    assert result.returncode == 1
    assert says in result.stderr and "--force sends it anyway" in result.stderr
    assert "opened the port" not in board.output()
    forced = script.replace("1\n", "1 --force\n").replace("0x11\n", "0x11 --force\n")
    assert cli("--com", board.com, "run", "-", input=forced).returncode == 0


def test_the_environment_names_the_port_when_no_option_does(cli, board):
    env = dict(cli.env, PORTWERK_COM=str(board.com))
    run = lambda *args, **extra: subprocess.run([cli.program, *map(str, args)], capture_output=True, text=True,
                                                env=dict(env, **extra), timeout=60)
    assert ok(run("mode", 1, "A=out")) == "139\n"
    assert ok(run("write", 1, "A", 7)) == ""
    assert ok(run("read", 1, "B", PORTWERK_COM="", PORTWERK_DEVICE=board.device)) == "7\n"
    # An option wins over the environment.
    assert ok(run("--device", board.device, "read", 1, "B", PORTWERK_COM="13")) == "7\n"
    both = run("read", 1, "B", PORTWERK_DEVICE=board.device)
    assert both.returncode == 1 and "PORTWERK_COM and PORTWERK_DEVICE are both set" in both.stderr
    bad = run("read", 1, "B", PORTWERK_COM="13")
    assert bad.returncode == 1 and 'PORTWERK_COM is 1..12 (decimal, 0x.. or 0b..), not "13"' in bad.stderr


@pytest.mark.parametrize("board", ["board"], indirect=True)
@pytest.mark.parametrize("args, status, error, says", [
    (("--com", 5, "read", 1, "D"), 1, "usage", "GROUP is A, B, C0-3, C4-7 or C"),
    (("--com", 5, "--bogus", "read", 1, "A"), 1, "usage", 'unknown option "--bogus"'),
    (("--device", "/dev/null", "read", 1, "A"), 2, "not_a_serial_line", "/dev/null is not a serial device"),
    (("--device", "/nonexistent/ttyUSB0", "read", 1, "A"), 2, "missing", "no such device"),
    (("--device", "telnet://127.0.0.1:23", "read", 1, "A"), 2, "missing", 'the scheme "telnet"'),
    (("--device", "tcp://127.0.0.1:1", "read", 1, "A"), 2, "network", "refused the connection"),
])
def test_with_json_an_error_is_one_json_object_on_standard_error(cli, board, args, status, error, says):
    result = cli(*args, "--json")
    assert result.returncode == status
    assert result.stdout == ""
    line, = result.stderr.splitlines()
    reported = json.loads(line)
    assert reported["error"] == error and says in reported["message"] and reported["version"] == 1


def test_a_line_that_never_answers_is_a_json_error_too(cli, silent):
    result = cli("--com", 5, "--settle", 0, "--json", "read", 1, "B")
    assert result.returncode == 3
    assert json.loads(result.stderr)["error"] == "no_reply"


def hold_the_port(cli, board, ms):
    """Another program on the port: a script that reads (so it has opened the port once its value
    is out), then sleeps with the port open, then writes 0x42 to Port A and lets go."""
    holder = subprocess.Popen([cli.program, "--com", str(board.com), "run", "-"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=cli.env)
    holder.stdin.write(f"read 1 B\nsleep {ms}\nwrite 1 A 0x42\n")
    holder.stdin.close()
    assert holder.stdout.readline() != "", holder.stderr.read()
    return holder


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_watch_waits_out_a_program_that_holds_the_port_and_marks_the_gap(cli, board):
    com = ("--com", board.com)
    ok(cli(*com, "mode", 1, "A=out"))
    ok(cli(*com, "write", 1, "A", 5))
    watch = cli.start(*com, "--json", "watch", 1, "B", "--interval", 20, "--count", 2, "--busy-wait", 30)
    holder = None
    try:
        assert json.loads(watch.stdout.readline())["value"] == 5
        holder = hold_the_port(cli, board, 5000)  # then it writes 0x42 and lets go
        out, err = watch.communicate(timeout=60)
        assert holder.wait(timeout=30) == 0
    finally:
        for process in (watch, holder):
            if process and process.poll() is None:
                process.kill()
                process.wait()
    assert watch.returncode == 0, err
    gap, value = map(json.loads, out.splitlines())
    assert gap["command"] == "watch" and gap["group"] == "B" and "held by" in gap["gap"] and "time" in gap
    assert value["value"] == 0x42 and "gap" not in value


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_watch_ends_with_2_when_the_port_stays_held_past_its_wait(cli, board):
    holder = hold_the_port(cli, board, 20000)
    watch = None
    try:
        watch = cli.start("--com", board.com, "watch", 1, "B", "--busy-wait", 1)
        out, err = watch.communicate(timeout=60)
    finally:
        for process in (watch, holder):
            if process and process.poll() is None:
                process.kill()
                process.wait()
    assert watch.returncode == 2, err
    assert " gap: " in out and "held by" in err
