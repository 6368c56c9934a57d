#!/usr/bin/env python3
"""with_board.py PROGRAM [BOARD OPTIONS...] -- COMMAND [ARGS...]

Starts a board program (portwerk-board or portwerk-rig) as COM5 of a private port folder, runs
COMMAND with XDG_CONFIG_HOME set to that folder and PORTWERK_COM=5, stops the board and exits with
COMMAND's status.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boards  # noqa: E402


def main(argv):
    if "--" not in argv or argv.index("--") < 1 or argv.index("--") == len(argv) - 1:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    program, options, command = argv[0], argv[1:split], argv[split + 1:]
    folder = boards.PortFolder()
    board = boards.BoardProcess(program, folder, com=5, extra=options)
    try:
        status = subprocess.run(command, env=dict(folder.env, PORTWERK_COM="5")).returncode
        board.stop()
        if status != 0:
            print(f"{program}'s log:\n{board.output()}", file=sys.stderr)
        return status
    finally:
        board.stop()
        folder.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
