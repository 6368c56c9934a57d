"""The wheel that the build makes, installed offline into fresh venvs of this Python: the package
imports from there, its stub is found through py.typed, and the loopback example runs with the
plugin against a simulated board."""
import os
import pathlib
import subprocess
import sys

import pytest

import boards

EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples" / "test_loopback.py"


def wheel():
    found = sorted(pathlib.Path(os.environ["PORTWERK_PYTHON_WHEEL_DIR"]).glob("portwerk-*.whl"))
    assert len(found) == 1, found
    return found[0]


def venv_with_wheel(path, *venv_options):
    """A venv with the wheel installed and nothing of the build tree in sight."""
    subprocess.run([sys.executable, "-m", "venv", *venv_options, str(path)], check=True, timeout=120)
    python = path / "bin" / "python"
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check", "--quiet", wheel()],
                   check=True, timeout=120, env=outside_env())
    return python


def outside_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH", "PORTWERK_COM", "PORTWERK_DEVICE")}
    return dict(env, **extra)


def run(python, *args, cwd, env=None):
    done = subprocess.run([str(python), *args], cwd=cwd, env=env or outside_env(), timeout=240,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(done.stdout)
    return done


def test_a_plain_venv_imports_it_and_drives_a_board(tmp_path, folder):
    python = venv_with_wheel(tmp_path / "venv")
    board = boards.BoardProcess(boards.program("board"), folder)
    try:
        script = """import sys, portwerk
assert portwerk.__file__.startswith(sys.prefix), portwerk.__file__
with portwerk.open(device=sys.argv[1]) as b:
    b.mode(1, A="out")
    b.write(1, "A", 0xA5)
    print("read", hex(b.read(1, "B")))
"""
        done = run(python, "-I", "-c", script, board.device, cwd=tmp_path)
    finally:
        board.stop()
    assert done.returncode == 0 and "read 0xa5" in done.stdout


def test_the_example_runs_from_a_venv_with_the_systems_pytest(tmp_path):
    # pytest and mypy come from Debian's packages, the portwerk package from the venv.
    python = venv_with_wheel(tmp_path / "venv", "--system-site-packages")
    where = run(python, "-c", "import portwerk; print(portwerk.__file__)", cwd=tmp_path)
    assert where.stdout.startswith(str(tmp_path / "venv")), where.stdout

    tests = run(python, "-m", "pytest", "-p", "no:cacheprovider", str(EXAMPLE), "--portwerk-sim", "rig", cwd=tmp_path)
    assert tests.returncode == 0 and "10 passed" in tests.stdout

    # No MYPYPATH: mypy takes the stub from the installed package because of its py.typed.
    types = run(python, "-m", "mypy", "--no-incremental", "--cache-dir=/dev/null", str(EXAMPLE), cwd=tmp_path)
    assert types.returncode == 0, types.stdout
