"""Each benchmark, run briefly, fails when what it measures is wrong: against a receiver that
never answers and one that answers wrong, each ends with status 1 and says how; the table made of
a failed run marks its rows failed and ends with status 1; against a sound receiver each passes.

The programs come from the environment, as CTest sets it: PORTWERK_BENCH_DIR (the built
benchmarks), PORTWERK_RIG_PROGRAM, PORTWERK_SILENT_FIRMWARE (an ELF that never answers),
PORTWERK_SER2NET (may be empty) and PORTWERK_SOURCE_DIR.
"""
import os
import re
import pathlib
import subprocess
import sys

import pytest

BENCH = pathlib.Path(os.environ["PORTWERK_BENCH_DIR"])
RIG = os.environ["PORTWERK_RIG_PROGRAM"]
SILENT = os.environ["PORTWERK_SILENT_FIRMWARE"]
SER2NET = os.environ.get("PORTWERK_SER2NET", "")
SOURCE = pathlib.Path(os.environ["PORTWERK_SOURCE_DIR"])
PYTHON = "/usr/bin/python3"  # Debian's, which has python3-serial

NEVER = ["--rig-arg=--firmware", f"--rig-arg={SILENT}"]
# Port B's bit 0 held low: the odd values the benchmarks send first come back wrong.
WRONG = ["--rig-arg=--fault", "--rig-arg=chip1.PB0=stuck0"]
FAULTS_FOUND, NO_REPLY = 4, 3  # the exit statuses of a failed check and of a board that never answered
MISSING = r"missing replies [1-9]"
WRONG_VALUES = r"wrong values [1-9]"


def frames(*extra):
    return [BENCH / "portwerk_frame_bench", "--frames", "2", "--block", "1", "--python", PYTHON, "--peer",
            SOURCE / "bench" / "pyserial_frames.py", *extra]


def sweep(*extra):
    return [BENCH / "portwerk_loopback_sweep", "--rig", RIG, "--values", "3", "--python", PYTHON, "--peer",
            SOURCE / "bench" / "pyserial_sweep.py", *extra]


def network(*extra):
    return [BENCH / "portwerk_network_frame_bench", "--ser2net", SER2NET, "--frames", "4", "--reads", "4", *extra]


CASES = {
    # name: (command, JSON file the table reads, what the output must say; None: a sound run)
    "frames_pty_right": (frames("--target", "pty", "--receiver", "right"), "frames_pty.json", None),
    "frames_pty_never": (frames("--target", "pty", "--receiver", "never"), "frames_pty.json", MISSING),
    "frames_pty_wrong": (frames("--target", "pty", "--receiver", "wrong"), "frames_pty.json", WRONG_VALUES),
    "frames_rig_never": (frames("--target", "rig", "--rig", RIG, *NEVER), "frames_rig.json", MISSING),
    "frames_rig_wrong": (frames("--target", "rig", "--rig", RIG, *WRONG), "frames_rig.json", WRONG_VALUES),
    "sweep_right": (sweep(), "sweep_rig.json", None),
    # A board that never answers is found out as the sweep opens it.
    "sweep_never": (sweep(*NEVER), "sweep_rig.json", r"the board did not answer"),
    "sweep_wrong": (sweep(*WRONG), "sweep_rig.json", r"fast read FAILED: values came back wrong"),
    "monitor_right": ([BENCH / "portwerk_monitor_rate", "--rig", RIG, "--seconds", "0.1"], "monitor_rig.json", None),
    "monitor_never": ([BENCH / "portwerk_monitor_rate", "--rig", RIG, "--seconds", "0.1", *NEVER], "monitor_rig.json",
                      r"the board did not answer"),
    "network_right": (network("--receiver", "right"), "frames_network.json", None),
    "network_never": (network("--receiver", "never"), "frames_network.json", MISSING),
    "network_wrong": (network("--receiver", "wrong"), "frames_network.json", WRONG_VALUES),
    "firmware_right": ([BENCH / "portwerk_firmware_cycles"], "firmware.json", None),
    "firmware_never": ([BENCH / "portwerk_firmware_cycles", "--firmware", SILENT], "firmware.json", MISSING),
    "firmware_wrong": ([BENCH / "portwerk_firmware_cycles", "--fault", "chip1.PB0=stuck0"], "firmware.json",
                       WRONG_VALUES),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_benchmark_fails_in_its_own_way(name, tmp_path):
    command, json_name, expected = CASES[name]
    if name.startswith("network") and not SER2NET:
        pytest.skip("no ser2net")
    results = tmp_path / "results"
    results.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp_path))
    run = subprocess.run([str(a) for a in command] + ["--json", str(results / json_name)], env=env,
                         capture_output=True, text=True, timeout=120)
    said = run.stdout + run.stderr
    table = subprocess.run([sys.executable, SOURCE / "bench" / "make_table.py", results], capture_output=True,
                           text=True, timeout=60)
    if expected is None:
        assert run.returncode == 0, said
        assert "FAILED" not in said
        assert table.returncode == 0, table.stdout + table.stderr
        assert "**failed**" not in table.stdout
        return
    assert run.returncode == (NO_REPLY if name in ("sweep_never", "monitor_never") else FAULTS_FOUND), said
    assert re.search(expected, said), said
    # A run that wrote its figures has them marked failed in the table, never met.
    if (results / json_name).exists():
        assert table.returncode == 1, table.stdout
        assert "**failed**" in table.stdout
        assert "rows from runs that failed their checks" in table.stderr
    # Whatever the benchmark made for itself stayed in TMPDIR and was removed.
    assert not [p for p in tmp_path.iterdir() if p.name != "results"], list(tmp_path.iterdir())
