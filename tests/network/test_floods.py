"""A network port whose far end floods the line, against the real portwerk-cli and the Python
module: a TCP server on 127.0.0.1 sends raw data, or a telnet port's data, option negotiation or
subnegotiations, from the first byte on or once the line is set up, as fast as the socket takes
it, and reads nothing after that.

Each program must end within its bounds (open 2 s, settle 2.5 s, a read 2 s; the bound here is
generous against load) and stay small: a receive path that took in the flood whole grows by
hundreds of MB a second and never returns."""
import os
import subprocess
import sys

import pytest

from test_planted_files import Answer

ANSWER_BOUND_S = 15.0
RSS_BOUND_KIB = 64 * 1024
COM = 3

PROGRAMS = {
    "cli": lambda: [os.environ["PORTWERK_CLI"], "--com", str(COM), "read", "1", "A"],
    "python": lambda: [sys.executable, "-c",
                       "import portwerk, sys\n"
                       "try:\n"
                       f"    print(portwerk.open(com={COM}).read(1, 'A'))\n"
                       "except (portwerk.PortError, portwerk.NoReply) as e:\n"
                       "    sys.exit(str(e))\n"],
}
FLOODS = [("raw-data", "at-once")] + [(kind, start) for kind in ("telnet-data", "telnet-options",
                                                                 "telnet-subnegotiations")
                                      for start in ("at-once", "after-set-up")]


@pytest.fixture(params=FLOODS, ids=lambda flood: "-".join(flood))
def flooder(request, folder):
    server = subprocess.Popen([os.environ["PORTWERK_FLOOD_SERVER"], *request.param], stdout=subprocess.PIPE,
                              text=True)
    url = server.stdout.readline().strip()
    folder.ports.mkdir(mode=0o755, parents=True, exist_ok=True)
    folder.entry(COM).write_text(url + "\n")
    yield url
    server.kill()
    server.wait()


@pytest.mark.parametrize("program", sorted(PROGRAMS))
def test_flooding_far_end_ends_within_bounds(program, flooder, folder, tmp_path):
    answer = Answer(PROGRAMS[program](), folder.env, tmp_path)
    assert answer.seconds < ANSWER_BOUND_S, f"took {answer.seconds:.2f} s"
    assert answer.rss_kib < RSS_BOUND_KIB, f"peak RSS {answer.rss_kib} KiB"
