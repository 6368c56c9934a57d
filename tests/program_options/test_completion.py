"""The bash completion of every program, run in a real bash against the real programs: what it
offers for options, commands, words and option values, read from each program's help."""
import os
import subprocess

import pytest

COMPLETION = os.environ["PORTWERK_COMPLETION"]
# The programs the package ships (the benchmarks, also listed, are not installed).
PROGRAMS = {name: path for name, path in (entry.split("=", 1) for entry in
                                          os.environ["PORTWERK_PROGRAMS"].split(",") if entry) if "-" in name}
PATH = os.pathsep.join(sorted({os.path.dirname(p) for p in PROGRAMS.values()})) + os.pathsep + os.environ["PATH"]


def complete(line):
    """What the completion offers for the last word of line (empty: a new word)."""
    words = line.split(" ")
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _portwerk; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", script, "bash", COMPLETION, *words], capture_output=True, text=True,
                            env=dict(os.environ, PATH=PATH), timeout=30)
    assert result.returncode == 0, result.stderr
    return sorted(filter(None, result.stdout.splitlines()))


def test_every_program_is_registered():
    result = subprocess.run(["bash", "-c", 'source "$1"; complete -p', "bash", COMPLETION], capture_output=True,
                            text=True, timeout=30)
    for name in PROGRAMS:
        assert f"complete -F _portwerk {name}" in result.stdout


CASES = [
    ("portwerk-cli ", ["bit", "expect", "mode", "monitor", "read", "run", "selftest", "sleep", "watch", "write"]),
    ("portwerk-cli re", ["read"]),
    ("portwerk-cli --re", ["--read-mode"]),
    ("portwerk-cli --read-mode ", ["fast", "window"]),
    ("portwerk-cli --com ", [str(n) for n in range(1, 13)]),
    ("portwerk-cli --com 1 read ", ["1", "2"]),
    ("portwerk-cli read 1 ", ["A", "B", "C", "C0-3", "C4-7"]),
    ("portwerk-cli read --json 1 C", ["C", "C0-3", "C4-7"]),
    ("portwerk-cli bit 2 PC", [f"PC{n}" for n in range(8)]),
    ("portwerk-cli bit 2 PA0 ", ["0", "1"]),
    ("portwerk-cli mode 1 A=out B", ["B=in", "B=out"]),
    ("portwerk-cli watch 1 A --c", ["--com", "--count"]),
    ("portwerk-cli monitor 1 B PB", [f"PB{n}" for n in range(8)]),
    ("portwerk-cli monitor 1 PA3 --count 5 C", ["C", "C0-3", "C4-7"]),
    ("portwerk-cli monitor 1 B --format ", ["csv", "json", "text", "vcd"]),
    ("portwerk-cli selftest --chip ", ["1", "2", "both"]),
    ("portwerk-cli write --f", ["--force"]),
    ("portwerk-board --wir", ["--wiring"]),
    ("portwerk-board --wiring ", ["loopback", "open"]),
    ("portwerk-rig --chip ", ["8255a", "82c55a"]),
    ("portwerk-rig --fail", ["--fail-on-violation"]),
    ("portwerk-flash --", ["--attempts", "--baud", "--help", "--image", "--port", "--version"]),
    ("portwerk-ports --", ["--help", "--json", "--version"]),
]


@pytest.mark.parametrize("line, offered", CASES)
def test_what_is_offered(line, offered):
    if line.split(" ")[0] not in PROGRAMS:
        pytest.skip("not built")
    assert complete(line) == sorted(offered)


def test_a_file_word_offers_files(tmp_path):
    (tmp_path / "sweep.txt").write_text("read 1 A\n")
    assert complete(f"portwerk-cli run {tmp_path}/sw") == [f"{tmp_path}/sweep.txt"]
    assert complete(f"portwerk-rig --firmware {tmp_path}/sw") == [f"{tmp_path}/sweep.txt"]
