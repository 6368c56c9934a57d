"""The Python module without an application object or event loop: one board shared by threads, a
board opened in a worker thread, an interpreter that exits cleanly afterwards, Ctrl+C in a waiting
call, and reads that do not grow memory."""
import signal
import subprocess
import sys
import textwrap
import time

import boards
import portwerk
import pytest


def run_python(code, folder, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=folder.env,
                          capture_output=True, text=True, timeout=timeout)


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_a_board_opened_in_a_worker_thread_and_a_clean_exit(board, folder):
    result = run_python(f"""
        import threading, portwerk
        values = []
        def work():
            with portwerk.open(com={board.com}) as b:
                b.mode(1, A="out")
                b.write(1, "A", 0x5A)
                values.append(b.read(1, "B"))
        worker = threading.Thread(target=work)
        worker.start()
        worker.join()
        print(values)
    """, folder)
    assert (result.returncode, result.stdout, result.stderr) == (0, "[90]\n", "")


def test_four_threads_share_one_board(board, folder):
    # Each thread writes and reads back its own output group, 75 times each: 150 calls a thread.
    # A frame of one thread inside another's would give a wrong value, a lost reply or a crash.
    result = run_python(f"""
        import threading, portwerk
        groups = [(1, "A"), (2, "A"), (1, "C"), (2, "C")]
        wrong = []
        with portwerk.open(com={board.com}) as b:
            b.mode(1, A="out", C="out")
            b.mode(2, A="out", C="out")
            def work(chip, group):
                for i in range(75):
                    value = (i * 37 + chip * 11) % 256
                    b.write(chip, group, value)
                    got = b.read(chip, group)
                    if got != value:
                        wrong.append((chip, group, value, got))
            threads = [threading.Thread(target=work, args=g) for g in groups]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        print(wrong)
    """, folder, timeout=240)
    assert (result.returncode, result.stdout, result.stderr) == (0, "[]\n", "")


# Ctrl+C while a call waits: the settle of open, and a read on a line that never answers (each read
# there waits its full time-out). The port must be closed afterwards: the same process opens it again.
INTERRUPTED_CALLS = {
    "settle": "portwerk.open(com={com}, settle=60000)",
    "read": """
        b = portwerk.open(com={com}, settle=0)
        while True:
            try:
                b.read(1, "A")
            except portwerk.NoReply:
                pass""",
}


@pytest.mark.parametrize("call", sorted(INTERRUPTED_CALLS))
def test_ctrl_c_ends_a_waiting_call_and_closes_the_port(call, folder, silent):
    code = textwrap.indent(textwrap.dedent(INTERRUPTED_CALLS[call].format(com=silent.com)), "    ")
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import time, portwerk
        print("waiting", flush=True)
        try:
        %s
        except KeyboardInterrupt:
            print(time.monotonic(), flush=True)
        again = portwerk.open(com=%d, settle=0)
        print(again.is_open)
    """) % (code, silent.com)], env=folder.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.5)  # well inside the call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
    caught, reopened = out.split()
    latency_ms = (float(caught) - sent) * 1000
    print(f"KeyboardInterrupt {latency_ms:.1f} ms after SIGINT")
    # 100 ms is the promise; the bound is generous for a loaded machine, and still far below the
    # call's own wait (60 s, or 300 ms per read forever).
    assert (child.returncode, reopened, err) == (0, "True", "")
    assert latency_ms < 250


def test_ctrl_c_between_the_bytes_of_a_frame_waits_for_its_end(folder, tmp_path):
    # The KeyboardInterrupt comes once the write frame under way is whole, so the board takes
    # the next frame as a frame: the read after it gets the value written.
    log = tmp_path / "wire.bytes"
    rig = boards.BoardProcess(boards.program("rig"), folder, extra=("--byte-log", str(log)))
    pauses = (0.3, 0.305, 0.31, 0.315)  # a write frame takes about 21 ms: anywhere in it
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import portwerk
        for _ in range({len(pauses)}):
            b = portwerk.open(com={rig.com})
            b.mode(1, A="out")
            print("writing", flush=True)
            try:
                while True:
                    b.write(1, "A", 0x55)
            except KeyboardInterrupt:
                b.close()  # open still when Python took the Ctrl+C between two calls
            print(portwerk.open(com={rig.com}).read(1, "A"), flush=True)
    """)], env=folder.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for pause in pauses:
            assert child.stdout.readline() == "writing\n"
            time.sleep(pause)
            child.send_signal(signal.SIGINT)
            assert child.stdout.readline() == "85\n"
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        rig.stop()
    assert (child.returncode, out, err) == (0, "", "")
    boards.assert_whole_frames(*boards.wire_frames(log))


@pytest.mark.parametrize("settle", [-1, 60001, 10**12])
def test_settle_is_zero_to_a_minute(settle):
    with pytest.raises(ValueError, match="settle is 0..60000 ms"):
        portwerk.open(com=1, settle=settle)


@pytest.mark.soak  # 20,000 reads take minutes: CTest runs this as a test of its own
@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_fast_reads_on_one_open_board_do_not_grow_memory(board, folder):
    # Resident memory after the first 1,000 reads and after 20,000; a generous bound of 1 MiB.
    result = run_python(f"""
        import portwerk
        def rss_kib():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        with portwerk.open(com={board.com}) as b:
            for _ in range(1000):
                b.read(1, "A")
            before = rss_kib()
            for _ in range(19000):
                b.read(1, "A")
            print(rss_kib() - before)
    """, folder, timeout=800)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < 1024, f"RSS grew by {result.stdout.strip()} KiB over 19,000 reads"


def test_two_boards_in_two_threads_and_a_clean_exit(folder):
    # Each thread opens its own board and leaves it open: the interpreter's end closes both.
    two = [boards.BoardProcess(boards.program("board"), folder, com=com) for com in (5, 6)]
    try:
        result = run_python("""
            import threading, portwerk
            opened, values = [], {}
            def work(com):
                b = portwerk.open(com=com)
                opened.append(b)
                b.mode(1, A="out")
                b.write(1, "A", com)
                values[com] = b.read(1, "B")
            threads = [threading.Thread(target=work, args=(com,)) for com in (5, 6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            print(sorted(values.items()))
        """, folder)
    finally:
        for board in two:
            board.stop()
    assert (result.returncode, result.stdout, result.stderr) == (0, "[(5, 5), (6, 6)]\n", "")
