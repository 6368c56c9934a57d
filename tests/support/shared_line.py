"""One board's line shared by several programs at once, for tests in which one program watches
pins (a monitor holds its port all the time) while a second process changes them.

SharedLine opens the board's pty and offers a pty of its own to each program, mapped as COMn in
the port folder. It takes whole frames from the programs (write: command, address, value; read:
command, address) and passes them to the board one at a time with the link's pauses between the
bytes, sending a read's reply back to the program that asked. A partial frame that stalls longer
than the link's resynchronisation gap is dropped, as the firmware drops it.
"""
import os
import select
import termios
import threading
import time
import tty

WRITE, READ = 1, 2  # link_format.h
FRAME_LENGTH = {WRITE: 3, READ: 2}
BYTE_PAUSE = 0.010
RESYNC_GAP = 0.100
REPLY_WAIT = 0.300


def _raw(fd):
    tty.setraw(fd)
    attributes = termios.tcgetattr(fd)
    attributes[4] = attributes[5] = termios.B9600
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


class SharedLine:
    def __init__(self, folder, board_device, coms):
        self._board = os.open(board_device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        _raw(self._board)
        self._clients = {}  # master fd -> [pending bytes, time of the last byte]
        self._slaves = []
        for com in coms:
            master, slave = os.openpty()
            _raw(slave)
            os.set_blocking(master, False)
            folder.map(com, os.ttyname(slave))
            self._clients[master] = [bytearray(), 0.0]
            self._slaves.append(slave)  # held open, so that a program's close is no hang-up
        self.frames = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        self._stop.set()
        self._thread.join(5)
        for fd in [self._board, *self._clients, *self._slaves]:
            os.close(fd)

    def _serve(self):
        while not self._stop.is_set():
            ready, _, _ = select.select(list(self._clients), [], [], 0.02)
            now = time.monotonic()
            for master in ready:
                try:
                    data = os.read(master, 256)
                except (BlockingIOError, OSError):
                    continue
                pending = self._clients[master]
                if pending[0] and now - pending[1] > RESYNC_GAP:
                    pending[0].clear()
                pending[0] += data
                pending[1] = now
            for master, pending in self._clients.items():
                self._pass_frames(master, pending[0])

    def _pass_frames(self, master, pending):
        while pending:
            if pending[0] not in FRAME_LENGTH:
                del pending[0]  # not the start of a frame
                continue
            length = FRAME_LENGTH[pending[0]]
            if len(pending) < length:
                return
            frame = bytes(pending[:length])
            del pending[:length]
            self._drain_board()
            for i, byte in enumerate(frame):
                if i:
                    time.sleep(BYTE_PAUSE)
                os.write(self._board, bytes([byte]))
            self.frames += 1
            if frame[0] == READ:
                reply = self._reply()
                if reply is not None:
                    os.write(master, reply)

    def _drain_board(self):
        while select.select([self._board], [], [], 0)[0]:
            try:
                if not os.read(self._board, 256):
                    return
            except (BlockingIOError, OSError):
                return

    def _reply(self):
        if select.select([self._board], [], [], REPLY_WAIT)[0]:
            try:
                return os.read(self._board, 1)
            except (BlockingIOError, OSError):
                return None
        return None
