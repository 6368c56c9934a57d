"""pytest fixtures shared by the CLI and Python-module tests: a private port folder, each
simulated board on a pty in it, and a line that never answers. A conftest imports them."""
import pytest

import boards


@pytest.fixture
def folder(monkeypatch):
    f = boards.PortFolder()
    monkeypatch.setenv("XDG_CONFIG_HOME", str(f.root))  # for code that resolves COM names in-process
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
