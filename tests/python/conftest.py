import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from board_fixtures import board, folder, silent  # noqa: E402,F401


def pytest_configure(config):
    config.addinivalue_line("markers", "soak: a long run that CTest starts as a test of its own")
