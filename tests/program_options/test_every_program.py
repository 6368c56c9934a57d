"""Every program's command line keeps the same conventions: -h/--help and --version end with
status 0 on standard output, a word that no option takes ends with status 1 and is named on
standard error, and nothing is started or sent then."""
import json
import os
import subprocess
import tempfile

import pytest

PROGRAMS = dict(entry.split("=", 1) for entry in os.environ["PORTWERK_PROGRAMS"].split(",") if entry)
VERSION = os.environ["PORTWERK_VERSION"]


def run(name, *args):
    with tempfile.TemporaryDirectory() as home:
        # A port folder of its own: a board that started by mistake would register nothing elsewhere.
        env = dict(os.environ, XDG_CONFIG_HOME=home, HOME=home, PORT="", FLASH_BAUD="")
        return subprocess.run([PROGRAMS[name], *args], capture_output=True, text=True, env=env, timeout=30)


CASES = [
    # args, status, where the text goes, what it says ({} is the program's name)
    (("--help",), 0, "stdout", "Usage: {} [OPTIONS]"),
    (("-h",), 0, "stdout", "Usage: {} [OPTIONS]"),
    (("--version",), 0, "stdout", "{} (portwerk) " + VERSION + "\n"),
    (("--no-such-option",), 1, "stderr", "unknown option \"--no-such-option\" (see {} --help)"),
    (("--no-such-option=3",), 1, "stderr", "\"--no-such-option=3\""),
    (("stray",), 1, "stderr", "\"stray\""),
]


@pytest.mark.parametrize("name", sorted(PROGRAMS))
@pytest.mark.parametrize("args, status, stream, says", CASES)
def test_the_conventions(name, args, status, stream, says):
    result = run(name, *args)
    assert result.returncode == status, result.stderr
    assert says.format(name) in getattr(result, stream), (result.stdout, result.stderr)
    quiet = result.stderr if stream == "stdout" else result.stdout
    assert quiet == ""


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_the_help_names_every_exit_status_the_program_uses(name):
    text = run(name, "--help").stdout
    assert "Exit status: 0 " in text and "1 usage error" in text


def test_portwerk_ports_prints_one_json_object():
    if "portwerk-ports" not in PROGRAMS:
        pytest.skip("not built")
    result = run("portwerk-ports", "--json")
    assert result.returncode in (0, 2), result.stderr  # 2: this machine has no serial port
    report = json.loads(result.stdout)
    assert report["version"] == 1 and len(report["com"]) == 12
    assert set(report["com"][0]) == {"name", "where", "opens", "state", "verdict"}
    assert [com["name"] for com in report["com"]] == [f"COM{n}" for n in range(1, 13)]
