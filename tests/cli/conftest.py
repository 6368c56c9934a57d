import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from board_fixtures import board, folder, silent  # noqa: E402,F401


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
