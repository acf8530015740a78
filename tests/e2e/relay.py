"""A TCP relay on loopback in front of the demo service, which a test switches at once between up
(forwards every connection), down (nothing listens: refused) and broken (accepts, then closes).
It records every connection it accepts, with whether the client sent anything: the program's
reachability check opens a connection and sends nothing."""

import socket
import threading
import time


class Relay:
    def __init__(self, port, target_port):
        self.port = port
        self.target_port = target_port
        self.mode = "down"
        self.connections = []
        self._listener = None
        self._open = []
        self._lock = threading.Lock()

    def up(self):
        self._switch("up")

    def broken(self):
        self._switch("broken")

    def down(self):
        self._switch("down")

    def close(self):
        self.down()

    def count(self, with_data=None):
        with self._lock:
            return len([c for c in self.connections
                        if with_data is None or c["data"] == with_data])

    def _switch(self, mode):
        with self._lock:
            self.mode = mode
            listener, self._listener = self._listener, None
            open_sockets, self._open = self._open, []
        for sock in open_sockets:
            _close(sock)
        if listener:
            _close(listener)
        if mode == "down":
            return
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(64)
        with self._lock:
            self._listener = listener
        threading.Thread(target=self._accept, args=(listener, mode), daemon=True).start()

    def _accept(self, listener, mode):
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            entry = {"t": time.monotonic(), "mode": mode, "data": False}
            with self._lock:
                self.connections.append(entry)
                self._open.append(client)
            threading.Thread(target=self._serve, args=(client, mode, entry), daemon=True).start()

    def _serve(self, client, mode, entry):
        if mode == "broken":
            try:
                client.settimeout(5)
                entry["data"] = bool(client.recv(65536))
            except OSError:
                pass
            _close(client)
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=5)
            upstream.settimeout(None)
        except OSError:
            _close(client)
            return
        with self._lock:
            self._open.append(upstream)
        threading.Thread(target=_pump, args=(upstream, client, None), daemon=True).start()
        _pump(client, upstream, entry)


def _pump(source, sink, entry):
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            if entry is not None:
                entry["data"] = True
            sink.sendall(chunk)
    except OSError:
        pass
    _close(source)
    _close(sink)


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass
