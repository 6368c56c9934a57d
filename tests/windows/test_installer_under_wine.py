"""The Windows installer under wine: a silent install into a folder of the test prefix puts the
programs, the docs, the Start-menu entries and the uninstall entry in place, the installed
portwerk-cli.exe and window run from there, and the uninstaller takes all of it away again but
what a user put in the folder.

From the environment, as CTest sets it: PORTWERK_INSTALLER, PORTWERK_INSTALLER_HAS_WINDOW (1 when
the window is in it), PORTWERK_CLI_EXE (the build's own), PORTWERK_VERSION, PORTWERK_WINE_RUN
(scripts/wine-run), PORTWERK_WINE_PREFIX and PORTWERK_WINE_RUN_OPTIONS (--xvfb for a prefix
with an X display of its own).
"""
import os
import pathlib
import shutil
import subprocess
import time

import pytest

PREFIX = pathlib.Path(os.environ["PORTWERK_WINE_PREFIX"])
HAS_WINDOW = os.environ.get("PORTWERK_INSTALLER_HAS_WINDOW") == "1"
MENU_FOLDER = PREFIX / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "PORTWERK"
MENU_ENTRIES = {"PORTWERK command line.lnk", "PORTWERK README.lnk"} | ({"PORTWERK.lnk"} if HAS_WINDOW else set())
INSTALLED = ["portwerk-cli.exe", "uninstall.exe", "README.md", "docs/cli.md", "docs/serial.md", "copyright.txt",
             "licenses/mingw-w64.txt"]
if HAS_WINDOW:
    INSTALLED += ["portwerk.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "platforms/qwindows.dll",
                  "licenses/qt6-base.txt", "fonts/ms_sans_serif.ttf", "fonts/ms_sans_serif-copyright.txt"]
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\PORTWERK"
INSTALL_KEY = r"HKLM\Software\PORTWERK"
# The uninstaller hands over to a copy of itself outside the folder and returns at once.
UNINSTALL_BOUND_S = 60
# How long the window must stay up, shown, to count as started.
WINDOW_UP_S = 2


def wine_command(*args):
    return [os.environ["PORTWERK_WINE_RUN"], "--prefix", str(PREFIX),
            *os.environ.get("PORTWERK_WINE_RUN_OPTIONS", "").split(), *map(str, args)]


def wine(*args, cwd=None, timeout=120):
    return subprocess.run(wine_command(*args), capture_output=True, text=True, cwd=cwd, timeout=timeout)


def on_drive_c(windows_path):
    assert windows_path.startswith("C:\\")
    return PREFIX / "drive_c" / windows_path[3:].replace("\\", "/")


def registry_value(key, name):
    """The value's text, or None when the key or the value is missing."""
    result = wine("reg", "query", key, "/v", name)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[0] == name:
            return fields[2]
    return None


def registry_key_exists(key):
    return wine("reg", "query", key).returncode == 0


def install(folder):
    """A silent install into `folder` (a C: path without spaces: /D= takes the rest of the command
    line as it is, and wine would quote an argument with a space)."""
    shutil.rmtree(on_drive_c(folder), ignore_errors=True)
    result = wine(os.environ["PORTWERK_INSTALLER"], "/S", "/D=" + folder)
    assert result.returncode == 0, result.stderr


def uninstall(folder):
    result = wine(folder + "\\uninstall.exe", "/S")
    assert result.returncode == 0, result.stderr
    # The uninstall entry is the last thing it removes.
    deadline = time.monotonic() + UNINSTALL_BOUND_S
    while registry_key_exists(UNINSTALL_KEY):
        assert time.monotonic() < deadline, "the uninstaller did not finish"
        time.sleep(0.2)


@pytest.fixture
def folder(request):
    folder = "C:\\PORTWERK-" + request.node.name.replace("_", "-")
    yield folder
    if (on_drive_c(folder) / "uninstall.exe").exists():
        uninstall(folder)
    shutil.rmtree(on_drive_c(folder), ignore_errors=True)


def test_install_runs_the_cli_and_uninstall_leaves_nothing(folder):
    install(folder)
    installed = on_drive_c(folder)
    for name in INSTALLED:
        assert (installed / name).is_file(), name
    assert {entry.name for entry in MENU_FOLDER.iterdir()} >= MENU_ENTRIES
    assert registry_value(UNINSTALL_KEY, "InstallLocation") == folder
    assert registry_value(UNINSTALL_KEY, "DisplayVersion") == os.environ["PORTWERK_VERSION"]
    assert registry_value(UNINSTALL_KEY, "QuietUninstallString") == f'"{folder}\\uninstall.exe" /S'

    # From the installed folder, whose drive holds nothing of the build tree.
    got = wine(folder + "\\portwerk-cli.exe", "--version", cwd=installed)
    built = wine(os.environ["PORTWERK_CLI_EXE"], "--version")
    assert (got.returncode, got.stdout) == (0, built.stdout), got.stderr
    assert got.stdout == f"portwerk-cli (portwerk) {os.environ['PORTWERK_VERSION']}\n"

    uninstall(folder)
    assert not installed.exists()
    assert not MENU_FOLDER.exists()
    assert not registry_key_exists(UNINSTALL_KEY)
    assert not registry_key_exists(INSTALL_KEY)


def test_uninstall_keeps_what_the_user_put_in_the_folder(folder):
    install(folder)
    installed = on_drive_c(folder)
    (installed / "bench-notes.txt").write_text("board 2: chip 1 socket loose\n")
    (installed / "docs" / "wiring-photo.jpg").write_bytes(b"\xff\xd8\xff")
    uninstall(folder)
    left = sorted(str(path.relative_to(installed)) for path in installed.rglob("*"))
    assert left == ["bench-notes.txt", "docs", "docs/wiring-photo.jpg"]
    assert not MENU_FOLDER.exists()
    assert not registry_key_exists(UNINSTALL_KEY)


def prefix_display():
    """The X display of the prefix's own Xvfb, as scripts/wine-run --xvfb records it."""
    number, _ = (PREFIX / "xvfb").read_text().split()
    return f":{number}"


def shown(title):
    result = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True,
                            env=dict(os.environ, DISPLAY=prefix_display()), timeout=30)
    return result.returncode == 0 and "Map State: IsViewable" in result.stdout


@pytest.mark.skipif(not HAS_WINDOW, reason="the installer holds portwerk-cli only")
def test_the_installed_window_starts_and_shows(folder):
    install(folder)
    installed = on_drive_c(folder)
    # As on a machine without Qt: the platform plugin and DLLs are the installed ones, found
    # beside the program; the installed folder's drive holds nothing of Qt's build.
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "WINEPATH")}
    window = subprocess.Popen(wine_command(folder + "\\portwerk.exe"), cwd=installed, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.monotonic() + 60
        while not shown("PORTWERK"):
            assert window.poll() is None, window.stdout.read()
            assert time.monotonic() < deadline, "the window did not show"
            time.sleep(0.2)
        time.sleep(WINDOW_UP_S)
        assert window.poll() is None, window.stdout.read()
        assert shown("PORTWERK")
    finally:
        # A close message, as the window's close button sends; the uninstaller needs it gone.
        wine("taskkill", "/IM", "portwerk.exe")
        try:
            window.wait(30)
        except subprocess.TimeoutExpired:
            window.kill()
            window.wait()
    assert window.returncode == 0
