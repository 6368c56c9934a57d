"""The Python module without an application object or event loop: a board opened in a worker
thread, an interpreter that exits cleanly afterwards, and reads that do not grow memory."""
import subprocess
import sys
import textwrap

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
