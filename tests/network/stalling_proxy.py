"""A TCP proxy on 127.0.0.1 that hangs on SIGUSR1: from then on it forwards nothing either way and
closes nothing, as a far server or a proxy on the way does when it hangs while its machine runs on.
The kernel still acknowledges every packet, so TCP keepalive on either side sees nothing amiss.

    stalling_proxy.py TARGET_PORT

prints the port it listens on, one line, once it listens.
"""
import selectors
import signal
import socket
import sys
import time

stalled = False


def stall(*_):
    global stalled
    stalled = True


def main():
    target = int(sys.argv[1])
    signal.signal(signal.SIGUSR1, stall)
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    watch = selectors.DefaultSelector()
    watch.register(listener, selectors.EVENT_READ)
    peers = {}
    while not stalled:
        for key, _ in watch.select(timeout=0.05):
            if key.fileobj is listener:
                client, _ = listener.accept()
                server = socket.create_connection(("127.0.0.1", target))
                for one, other in ((client, server), (server, client)):
                    one.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    peers[one] = other
                    watch.register(one, selectors.EVENT_READ)
                continue
            data = key.fileobj.recv(65536)
            other = peers[key.fileobj]
            if not data:
                for end in (key.fileobj, other):
                    watch.unregister(end)
                    del peers[end]
                    end.close()
                continue
            other.sendall(data)
    # Hung: every socket stays open and unread until the proxy is killed.
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
