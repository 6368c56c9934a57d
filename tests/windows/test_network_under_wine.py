"""portwerk-cli.exe under wine on network ports (Winsock): through a real ser2net on 127.0.0.1 in
front of a Linux portwerk-rig, raw TCP and RFC 2217, its output and exit statuses are the native
portwerk-cli's, the bytes that reach the emulated board are the native program's, byte for byte,
and every pause between them holds. A TLS entry is refused before any connection is made.

From the environment, as CTest sets it: what test_cli_under_wine.py takes, and PORTWERK_SER2NET.
"""
import os
import socket
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import boards  # noqa: E402
from test_cli_under_wine import COMMANDS, check_wire, native, windows  # noqa: E402


def windows_command(*args):
    return [os.environ["PORTWERK_WINE_RUN"], "--prefix", os.environ["PORTWERK_WINE_PREFIX"],
            os.environ["PORTWERK_CLI_EXE"], *map(str, args)]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    """Whether something listens on 127.0.0.1:port, from the kernel's table: a connection to look
    would make ser2net open its device."""
    wanted = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        return any(fields[1] == wanted and fields[3] == "0A"
                   for fields in (line.split() for line in table.readlines()[1:]))


class Ser2net:
    """A real ser2net on 127.0.0.1 serving one device on a raw port and a telnet (RFC 2217) port."""

    def __init__(self, device, folder):
        self.raw, self.telnet = free_port(), free_port()
        while self.telnet == self.raw:
            self.telnet = free_port()
        config = folder / f"ser2net-{self.raw}.yaml"
        serve = f"    connector: serialdev,{device},9600n81,local\n    options:\n      chardelay: false\n"
        config.write_text("%YAML 1.1\n---\n"
                          f"connection: &raw\n    accepter: tcp,127.0.0.1,{self.raw}\n{serve}"
                          f"connection: &rfc2217\n    accepter: telnet(rfc2217),tcp,127.0.0.1,{self.telnet}\n{serve}")
        self.log = folder / f"ser2net-{self.raw}.log"
        with open(self.log, "wb") as out:
            # -d: in the foreground; -u: no lock files in the system's lock folder.
            self.process = subprocess.Popen(
                [os.environ["PORTWERK_SER2NET"], "-d", "-u", "-c", str(config), "-P", str(folder / "ser2net.pid")],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        until = time.monotonic() + 10
        while not (listening(self.raw) and listening(self.telnet)):
            if self.process.poll() is not None or time.monotonic() > until:
                self.stop()
                raise RuntimeError("ser2net does not listen: " + self.log.read_text(errors="replace"))
            time.sleep(0.01)

    def url(self, scheme):
        return f"{scheme}://127.0.0.1:{self.raw if scheme == 'tcp' else self.telnet}"

    def stop(self):
        boards.stop_process(self.process)


@pytest.fixture
def served_rigs(tmp_path):
    """Two emulated boards, one for each program, each logging the bytes on its wire and served by
    a ser2net of its own."""
    started = []
    for com, name in ((5, "native"), (6, "windows")):
        folder = boards.PortFolder()
        log = tmp_path / f"{name}.bytes"
        rig = boards.BoardProcess(boards.program("rig"), folder, com=com, extra=("--byte-log", str(log)))
        server = Ser2net(rig.device, tmp_path)
        started.append((folder, rig, log, server))
        # The same first frame to both boards, once each runs: an emulated board that is still
        # starting up when the first connection comes may miss that frame.
        ready = native(folder, "--device", server.url("tcp"), "read", 1, "A")
        assert ready.returncode == 0, ready.stderr
    yield started
    for folder, rig, _, server in started:
        server.stop()
        rig.stop()
        print(rig.output())
        folder.close()


@pytest.mark.parametrize("scheme", ["tcp", "rfc2217"])
def test_commands_over_the_network_answer_and_send_as_the_native_program(served_rigs, scheme):
    (native_folder, native_rig, native_log, native_server), (_, windows_rig, windows_log, windows_server) = \
        served_rigs
    for command in COMMANDS:
        expected = native(native_folder, "--device", native_server.url(scheme), *command)
        got = windows("--device", windows_server.url(scheme), *command)
        assert (got.returncode, got.stdout) == (expected.returncode, expected.stdout), (command, got.stderr)
        assert got.returncode == 0, (command, got.stderr)

    # A script on one open connection, from standard input.
    script = "mode 1 A=out\nwrite 1 A 0x3C\nread 1 B\nbit 1 PA7 1\nread 1 B\n"
    expected = subprocess.run([os.environ["PORTWERK_NATIVE_CLI"], "--device", native_server.url(scheme), "run", "-"],
                              input=script, capture_output=True, text=True, env=native_folder.env, timeout=60)
    got = subprocess.run(windows_command("--device", windows_server.url(scheme), "run", "-"), input=script,
                         capture_output=True, text=True, timeout=60)
    assert (got.returncode, got.stdout) == (expected.returncode, expected.stdout), got.stderr
    assert got.stdout == "139\n60\n188\n"
    check_wire(native_rig, native_log, windows_rig, windows_log, at_least=10)


def test_a_dropped_connection_ends_the_script_with_its_reason(served_rigs):
    _, (_, _, _, server) = served_rigs
    holder = subprocess.Popen(windows_command("--device", server.url("rfc2217"), "run", "-"), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        holder.stdin.write("read 1 B\nsleep 3000\nread 1 B\n")
        holder.stdin.close()
        assert holder.stdout.readline() == "255\n", holder.stderr.read()
        server.stop()
        assert holder.wait(30) != 0
        assert "the connection went away" in holder.stderr.read()
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()


@pytest.mark.parametrize("scheme", ["tls", "rfc2217+tls"])
def test_a_tls_entry_is_refused_before_any_connection(scheme):
    with socket.create_server(("127.0.0.1", 0)) as listener:
        listener.setblocking(False)
        result = windows("--device", f"{scheme}://127.0.0.1:{listener.getsockname()[1]}", "read", 1, "B")
        assert result.returncode == 2, result.stdout
        assert "this build for Windows has no TLS" in result.stderr
        with pytest.raises(BlockingIOError):
            listener.accept()


@pytest.mark.parametrize("device", ["tcp://[zz]:4001", "tcp://300.1.1.1:4001", "rfc2217://no-such-host.invalid:4001",
                                    "closed"])
def test_a_port_that_cannot_be_opened_is_refused_as_natively(device):
    if device == "closed":
        device = f"rfc2217://127.0.0.1:{free_port()}"
    folder = boards.PortFolder()
    try:
        expected = native(folder, "--device", device, "read", 1, "A")
        got = windows("--device", device, "read", 1, "A")
    finally:
        folder.close()
    assert expected.returncode == 2
    assert (got.returncode, got.stdout, got.stderr) == (expected.returncode, expected.stdout, expected.stderr)
