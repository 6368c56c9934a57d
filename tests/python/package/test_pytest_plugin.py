"""The pytest plugin as a user meets it: pytest on the loopback example, in a process of its own,
with the plugin found through its entry point."""
import os
import pathlib
import subprocess
import sys

import pytest

EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples" / "test_loopback.py"


def run_pytest(tmp_path, *options, env=None):
    """pytest on the example; a TMPDIR of the test's own shows what the plugin leaves behind."""
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    clean = {k: v for k, v in os.environ.items() if k not in ("PORTWERK_COM", "PORTWERK_DEVICE")}
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-rs", str(EXAMPLE), *options],
                         cwd=tmp_path, env=dict(clean, TMPDIR=str(tmp), **(env or {})),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
    print(run.stdout)
    return run, tmp


# (options, pytest's exit status, what its output says)
CASES = [
    ([], 0, ["10 skipped", "no PORTWERK board named: give --portwerk-com N"]),
    (["--portwerk-sim", "rig"], 0, ["10 passed", "portwerk board: simulated portwerk-rig in loopback wiring"]),
    (["--portwerk-sim", "board"], 0, ["10 passed", "portwerk board: simulated portwerk-board"]),
    # A wire of chip 1's PA3 stuck low: every test over Port A and B of chip 1 fails, and says so.
    (["--portwerk-sim", "rig", "--portwerk-fault", "chip1.PA3=stuck0"], 1,
     ["3 failed, 7 passed", "chip 1, A to B: sent -> read 0x08 -> 0x00", "wiring faults: chip1.PA3=stuck0"]),
    (["--portwerk-fault", "chip1.PA3=stuck0"], 4, ["--portwerk-fault is a fault of a simulated board"]),
    (["--portwerk-sim", "rig", "--portwerk-com", "1"], 4, ["name the board once"]),
]


@pytest.mark.parametrize("options, status, says", CASES, ids=[" ".join(c[0]) or "no board" for c in CASES])
def test_the_example_through_the_plugin(tmp_path, options, status, says):
    run, tmp = run_pytest(tmp_path, *options)
    assert run.returncode == status
    for text in says:
        assert text in run.stdout
    assert not list(tmp.iterdir()), "the simulated board's port folder outlived the session"


def test_a_board_that_does_not_start_is_an_error_with_its_reason(tmp_path):
    run, _ = run_pytest(tmp_path, "--portwerk-sim", "rig", "--portwerk-fault", "chip3.PA3=open")
    assert run.returncode == 1
    assert "10 errors" in run.stdout and "registered no COM1" in run.stdout
