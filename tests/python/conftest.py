import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import boards  # noqa: E402


@pytest.fixture
def folder(monkeypatch):
    f = boards.PortFolder()
    monkeypatch.setenv("XDG_CONFIG_HOME", str(f.root))  # the module resolves COM names in-process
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
