import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import boards  # noqa: E402


@pytest.fixture
def folder():
    f = boards.PortFolder()
    yield f
    f.close()


@pytest.fixture(params=sorted(boards.BOARD_PROGRAMS))
def board(request, folder):
    b = boards.BoardProcess(boards.program(request.param), folder)
    yield b
    b.stop()
    print(b.output())  # shown with a failing test: what the board saw, frame by frame


@pytest.fixture
def silent(folder):
    line = boards.SilentLine(folder)
    yield line
    line.close()


class Cli:
    """Runs portwerk-cli (PORTWERK_CLI) with the port folder's environment."""

    def __init__(self, folder):
        self.program = os.environ["PORTWERK_CLI"]
        self.env = folder.env

    def __call__(self, *args, input=None, timeout=60):
        return subprocess.run([self.program, *map(str, args)], input=input, capture_output=True, text=True,
                              env=self.env, timeout=timeout)

    def start(self, *args):
        return subprocess.Popen([self.program, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=self.env)


@pytest.fixture
def cli(folder):
    return Cli(folder)
