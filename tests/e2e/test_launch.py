"""The way from the start page to the service: a web process for the server's site is started
while the start page is shown, and getting it ready asks nothing of the server."""

import socket
import threading
import time

from harness import E2ETest, Session, settings_text, wait_for
from test_faults import descendants


def web_processes(root):
    return set(descendants(root, "WebKitWebProces"))


class Service:
    """A loopback service that notes, for each connection, what came first: nothing (the
    reachability check) or a request line, with the web processes alive at that moment."""

    PAGE = (b"<!doctype html><title>Connexion</title><p>ok</p><script>"
            b"addEventListener('load', () => fetch('/loaded', {method: 'POST'}))</script>")

    def __init__(self):
        self.root = None
        self.events = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            alive = web_processes(self.root) if self.root else set()
            threading.Thread(target=self._answer, args=(connection, alive), daemon=True).start()

    def _answer(self, connection, alive):
        with connection:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                data += chunk
            line = data.split(b"\r\n", 1)[0].decode("latin-1") if data else "check"
            with self.lock:
                self.events.append((line, alive))
            if not data:
                return
            body = self.PAGE if line.startswith("GET /connexion ") else b""
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                               b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)

    def seen(self):
        with self.lock:
            return list(self.events)

    def close(self):
        self.listener.close()


class ServiceProcess(E2ETest):
    def test_service_page_uses_the_process_started_beside_the_start_page(self):
        service = Service()
        address = f"http://127.0.0.1:{service.port}"
        try:
            with Session(settings=settings_text(server=address), demo=False) as s:
                program = s.start()
                service.root = program.pid
                wait_for(lambda: any(line.startswith("POST /loaded ") for line, _ in service.seen()),
                         60, "the login page's load")
                events = service.seen()
                # The check is the server's first contact: the warm-up itself sent nothing.
                self.assertEqual(events[0][0], "check")
                self.assertEqual([line.split()[:2] for line, _ in events[1:]],
                                 [["GET", "/connexion"], ["POST", "/loaded"]])
                # A second web process, for the server's site, was already up while the start page
                # checked the server, and it outlives the jump (the start page's own ends with it).
                at_check = events[0][1]
                self.assertEqual(len(at_check), 2, "start page's and service's web processes")
                time.sleep(1.0)
                self.assertTrue(at_check & web_processes(program.pid),
                                "no web process from before the check outlived the jump")
        finally:
            service.close()


if __name__ == "__main__":
    import harness
    harness.main()
