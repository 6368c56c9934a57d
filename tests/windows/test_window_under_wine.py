"""portwerk.exe under wine, on the X display of its wine prefix (scripts/wine-run --xvfb), against the
emulated board of a Linux build: clicked by xdotool at the control catalogue's places, its frames
read on the board's wire, its read field read through the clipboard, and its screenshot checked
against the catalogue (the outer heights of both views with the frame, the buttons' edges); its
port closed by the idle watch when the board goes away, and the message box with OK for a COM
port that leads nowhere; its captions drawn in MS Sans Serif's strikes as on Linux.

From the environment, as CTest sets it: PORTWERK_WINDOW_EXE, PORTWERK_WINDOW_PLACES_EXE,
PORTWERK_CLI_EXE, PORTWERK_WINE_RUN (scripts/wine-run), PORTWERK_WINE_PREFIX (the display
prefix), PORTWERK_RIG_PROGRAM and PORTWERK_BOARD_PROGRAM. PORTWERK_WINDOW_SCREENSHOT, when set,
names a PNG file that gets the two-chip view at the end (scripts/screenshot-windows).
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import boards  # noqa: E402

PREFIX = pathlib.Path(os.environ["PORTWERK_WINE_PREFIX"])
WINDOW_TITLE = "^PORTWERK$"
# Xvfb's root is black where no window is.
BACKGROUND = (0, 0, 0)
# How dark a button's outer bottom and right edge are in the Windows style.
DARK = 0x80

# "COM" and "8255 -1" as the window draws them with the MS Sans Serif look-alike (fonts/ beside
# the program): its 13 px and 16 px strikes, bold drawn twice one pixel apart, dark pixels as '#'.
COM_INK = [
    ".#####..#####..##....##",
    "##...####...##.###..###",
    "##.....##...##.###..###",
    "##.....##...##.########",
    "##.....##...##.########",
    "##.....##...##.##.##.##",
    "##.....##...##.##.##.##",
    "##...####...##.##....##",
    ".#####..#####..##....##",
]
CHIP_LABEL_INK = [
    ".####...####..######.######..........##",
    "##..##.##..##.##.....##............####",
    "##..##.....##.##.....##..............##",
    "##..##.....##.##.....##..............##",
    ".####......##.#####..#####...........##",
    "##..##....##......##.....##...#####..##",
    "##..##...##.......##.....##..........##",
    "##..##..##........##.....##..........##",
    "##..##.##.....##..##.##..##..........##",
    ".####..######..####...####...........##",
]

pytestmark = pytest.mark.skipif(not all(shutil.which(tool) for tool in ("xdotool", "import", "xclip")),
                                reason="needs xdotool, imagemagick and xclip")


def wine(*args):
    return [os.environ["PORTWERK_WINE_RUN"], "--prefix", str(PREFIX), "--xvfb", *map(str, args)]


def display():
    return ":" + (PREFIX / "xvfb").read_text().split()[0]


def x11(*args, check=True):
    result = subprocess.run(list(map(str, args)), capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, DISPLAY=display()))
    if check:
        assert result.returncode == 0, (args, result.stderr)
    return result


def until(what, predicate, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.1)


class Screenshot:
    """The whole screen as RGB pixels (ImageMagick's import, read back as a PPM)."""

    def __init__(self):
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, timeout=30,
                             env=dict(os.environ, DISPLAY=display()), check=True).stdout
        header, self.width, self.height, self.pixels = self._parse(raw)
        assert header == b"P6"

    @staticmethod
    def _parse(raw):
        fields = []
        position = 0
        while len(fields) < 4:
            while raw[position:position + 1].isspace():
                position += 1
            start = position
            while not raw[position:position + 1].isspace():
                position += 1
            fields.append(raw[start:position])
        assert int(fields[3]) == 255
        return fields[0], int(fields[1]), int(fields[2]), raw[position + 1:]

    def at(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset:offset + 3])


class Window:
    """The running portwerk.exe: its X window (wine's, frame included) and clicks at its controls."""

    def __init__(self, places, log):
        self.places = places
        self.process = subprocess.Popen(wine(os.environ["PORTWERK_WINDOW_EXE"]), stdout=log, stderr=log)
        self.id = until("the window", lambda: x11("xdotool", "search", "--onlyvisible", "--name", WINDOW_TITLE,
                                                  check=False).stdout.split()[:1])[0]

    def shown(self):
        """The visible windows titled as the window: it and its message box."""
        return x11("xdotool", "search", "--onlyvisible", "--name", WINDOW_TITLE, check=False).stdout.split()

    def geometry(self, window=None):
        fields = dict(line.split("=") for line in x11("xdotool", "getwindowgeometry", "--shell",
                                                      window or self.id).stdout.split())
        return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])

    def client_origin(self):
        x, y, _, _ = self.geometry()
        frame = self.places["frame"]
        return x + frame["left"], y + frame["top"]

    def click(self, name):
        place = self.places["controls"][name]
        left, top = self.client_origin()
        # An option button is clicked on its round indicator near its left edge, anything else in
        # its middle.
        dx = 7 if place["kind"] == "option" else place["width"] // 2
        x11("xdotool", "mousemove", "--sync", left + place["x"] + dx, top + place["y"] + place["height"] // 2,
            "click", "1")
        time.sleep(0.3)  # the click's frames go out at 9600 baud with their pauses

    def field_text(self, name):
        """The field's whole text, copied to the clipboard by Ctrl+A, Ctrl+C as a user would."""
        self.click(name)
        x11("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
        time.sleep(0.3)
        return x11("xclip", "-o", "-selection", "clipboard").stdout

    def stop(self):
        boards.stop_process(self.process)


def wine_com_port(com, device):
    return boards.WineComPort(PREFIX, com, device).link


@pytest.fixture
def places():
    result = subprocess.run(wine(os.environ["PORTWERK_WINDOW_PLACES_EXE"]), capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.fixture
def rig(tmp_path):
    folder = boards.PortFolder()
    log = tmp_path / "wire.bytes"
    board = boards.BoardProcess(boards.program("rig"), folder, com=1, extra=("--byte-log", str(log)))
    link = wine_com_port(1, board.device)
    yield board, log
    link.unlink(missing_ok=True)
    board.stop()
    print(board.output())
    folder.close()


def check_outer_height(window, places, wanted):
    """The window's X window and its drawn frame are as tall as wanted, with its client width."""
    x, y, width, height = window.geometry()
    frame = places["frame"]
    assert (width, height) == (places["clientWidth"] + frame["left"] + frame["right"], wanted)
    middle = x + width // 2
    # A window just shown may not be drawn yet.
    shot = until("the window drawn", lambda: (lambda shot: shot if shot.at(middle, y) != BACKGROUND else None)(
        Screenshot()), seconds=10)
    assert shot.at(middle, y - 1) == BACKGROUND and shot.at(middle, y) != BACKGROUND
    assert shot.at(middle, y + height - 1) != BACKGROUND and shot.at(middle, y + height) == BACKGROUND
    return shot


def check_button_edges(window, shot, names):
    """Each button's dark outer edge runs along the bottom and right of its catalogued rectangle."""
    left, top = window.client_origin()
    for name in names:
        place = window.places["controls"][name]
        right, bottom = left + place["x"] + place["width"] - 1, top + place["y"] + place["height"] - 1
        for x, y in ((right, bottom), (right, bottom - place["height"] // 2), (right - place["width"] // 2, bottom)):
            assert max(shot.at(x, y)) < DARK, (name, x, y, shot.at(x, y))
        assert max(shot.at(right + 1, bottom + 1)) >= DARK, (name, "outside", shot.at(right + 1, bottom + 1))


def ink_rows(shot, left, top, width, height):
    """The dark pixels of a rectangle of the screen, cut to their extent, one string of '#' and '.'
    a row."""
    dark = [[max(shot.at(left + dx, top + dy)) < DARK for dx in range(width)] for dy in range(height)]
    rows = [y for y in range(height) if any(dark[y])]
    columns = [x for x in range(width) if any(dark[y][x] for y in range(height))]
    if not rows:
        return []
    return ["".join("#" if dark[y][x] else "." for x in range(columns[0], columns[-1] + 1))
            for y in range(rows[0], rows[-1] + 1)]


def caption_ink(window, shot, name):
    place = window.places["controls"][name]
    left, top = window.client_origin()
    return ink_rows(shot, left + place["x"], top + place["y"], place["width"], place["height"])


def cli(*args):
    return subprocess.run(wine(os.environ["PORTWERK_CLI_EXE"], *args), capture_output=True, text=True, timeout=60)


def test_window_drives_the_board_and_keeps_its_catalogued_geometry(places, rig, tmp_path):
    board, wire = rig
    with open(tmp_path / "window.log", "wb") as log:
        window = Window(places, log)
    try:
        shot = check_outer_height(window, places, places["oneChipOuterHeight"])
        check_button_edges(window, shot, ("Command10", "Command11", "Command13", "Command15", "Command17"))
        # The captions in MS Sans Serif's 13 px strike and the chip labels in its 16 px strike, bold
        # drawn twice: the Linux window's pixels.
        assert caption_ink(window, shot, "Label3") == COM_INK
        assert caption_ink(window, shot, "Label14") == CHIP_LABEL_INK

        window.click("Command10")  # OPEN on COM1
        # While the window holds COM1 no other program of PORTWERK gets it.
        refused = cli("--com", 1, "read", 1, "B")
        assert refused.returncode != 0 and "held by another PORTWERK program" in refused.stderr, refused.stderr

        window.click("Option6")  # chip 1 Port A out
        window.click("Check1")  # bit 0
        window.click("Check8")  # bit 7
        assert window.field_text("Text5").strip() == "129"
        window.click("Command13")  # "Write  Contr.-Reg."
        window.click("Command14")  # "Write Port A"
        window.click("Command17")  # "Read Port B"
        time.sleep(0.5)  # the read waits for the line to fall silent
        # Port B reads back what Port A drives through the loopback wiring.
        assert window.field_text("Text8").strip() == "129"
        assert window.field_text("Text4").strip() == "139"
        frames, answers = boards.wire_frames(wire)
        writes = [frame[2] for frame in frames if len(frame) == 3]
        assert writes == [139, 129], frames  # the control word, then Port A
        assert [frame[0] for frame in frames if len(frame) == 2] == [2] and answers == [129], (frames, answers)
        check_button_edges(window, Screenshot(), ("Command14", "Command17"))

        window.click("Option2")  # the two-chip view
        shot = check_outer_height(window, places, places["twoChipOuterHeight"])
        if os.environ.get("PORTWERK_WINDOW_SCREENSHOT"):
            x, y, width, height = window.geometry()
            x11("import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                os.environ["PORTWERK_WINDOW_SCREENSHOT"])

        # A board that goes away while the window idles: the window closes its port at once, as on
        # Linux, so that another program may open COM1 as soon as a board is there again.
        board.stop()
        time.sleep(1.0)
        folder = boards.PortFolder()
        again = boards.BoardProcess(boards.program("rig"), folder, com=1)
        try:
            wine_com_port(1, again.device)
            read = cli("--com", 1, "read", 1, "B")
            assert read.returncode == 0, read.stderr
        finally:
            again.stop()
            folder.close()

        # COM2 leads nowhere: OPEN there shows the message box with its OK button, which Return
        # presses, and the reason goes to standard error.
        scroll = places["controls"]["HScroll1"]
        left, top = window.client_origin()
        x11("xdotool", "mousemove", "--sync", left + scroll["x"] + scroll["width"] - 4,
            top + scroll["y"] + scroll["height"] // 2, "click", "1")
        assert window.field_text("Text1").strip() == "2"
        window.click("Command10")
        box = until("the message box", lambda: [shown for shown in window.shown() if shown != window.id])[0]
        # In front of the window, as a box of its own.
        bx, by, bw, bh = window.geometry(box)
        x, y, width, height = window.geometry()
        assert x < bx and bx + bw < x + width and y < by and by + bh < y + height, ((bx, by, bw, bh), (x, y))
        # Its text is drawn, in the system's sans serif, between its title bar and its OK button.
        text = ink_rows(Screenshot(), bx + 4, by + places["frame"]["top"], bw - 8, bh // 2 - places["frame"]["top"])
        assert len(text) >= 7 and max(map(len, text)) >= 60, text
        x11("xdotool", "key", "--window", box, "Return")
        until("the message box to close", lambda: window.shown() == [window.id], seconds=10)
        assert "COM2 nicht verfügbar" in (tmp_path / "window.log").read_text(errors="replace")
    finally:
        window.stop()
        print((tmp_path / "window.log").read_text(errors="replace"))
