import os
import sys

here = os.path.dirname(__file__)
sys.path.insert(0, os.path.join(here, "..", "support"))
sys.path.insert(0, os.path.join(here, "..", "faults"))  # its program runner, which measures time and memory
from board_fixtures import folder  # noqa: E402,F401
