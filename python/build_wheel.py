#!/usr/bin/env python3
"""build_wheel.py PROJECT_DIR OUT_DIR: builds the wheel of PROJECT_DIR into OUT_DIR with
python3-build and the setuptools installed here (no isolated environment, so no network), and
says only the wheel's name unless the build fails."""
import os
import pathlib
import subprocess
import sys


def main(project, out):
    run = subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", out, project],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1", SOURCE_DATE_EPOCH="315532800"))
    if run.returncode != 0:
        print(run.stdout, file=sys.stderr)
        return run.returncode
    print("wheel:", *sorted(p.name for p in pathlib.Path(out).glob("*.whl")))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
