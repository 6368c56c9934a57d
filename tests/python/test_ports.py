"""portwerk.ports(): what portwerk-ports --json reports, from the same survey, as Python objects."""
import json
import os
import subprocess

import portwerk
import pytest


@pytest.mark.parametrize("board", ["board"], indirect=True)
def test_ports_says_what_portwerk_ports_says(board, folder):
    folder.map(3, "/nonexistent/ttyACM3")
    survey = portwerk.ports()
    com = {entry["name"]: entry for entry in survey["com"]}
    assert list(com) == [f"COM{n}" for n in range(1, 13)]
    assert survey["port_folder"] == str(folder.ports) and survey["port_folder_problem"] == ""
    assert com["COM5"]["opens"] == board.device and com["COM5"]["state"] == "free"
    assert com["COM3"]["state"] == "missing" and "/nonexistent/ttyACM3" in com["COM3"]["verdict"]

    program = os.environ.get("PORTWERK_PORTS_PROGRAM")
    if program:
        printed = subprocess.run([program, "--json"], stdout=subprocess.PIPE, text=True, timeout=60, env=folder.env)
        assert json.loads(printed.stdout) == survey


def test_a_port_folder_others_may_write_to_is_reported(folder):
    folder.map(4, "/dev/null")
    folder.ports.chmod(0o777)
    survey = portwerk.ports()
    assert "writable" in survey["port_folder_problem"]
    assert all(entry["state"] in ("refused", "nothing") for entry in survey["com"])
