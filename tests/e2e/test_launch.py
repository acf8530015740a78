"""The way from the start page to the service: the login page loads beside the start page, in a
web process of its own, and is shown once the start page has checked the server; the start page's
process then ends and no spare one is started after it."""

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
            b"addEventListener('load', () => fetch('/loaded', {method: 'POST'}));"
            b"const shown = () => fetch('/shown?history=' + history.length, {method: 'POST'});"
            b"if (document.visibilityState === 'visible') shown(); else "
            b"document.addEventListener('visibilitychange', () => {"
            b" if (document.visibilityState === 'visible') shown(); }, {once: true});"
            b"</script>")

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
    def test_service_page_loads_beside_the_start_page_and_leaves_one_web_process(self):
        service = Service()
        address = f"http://127.0.0.1:{service.port}"
        try:
            with Session(settings=settings_text(server=address), demo=False) as s:
                program = s.start()
                service.root = program.pid
                wait_for(lambda: any(line.startswith("POST /shown") for line, _ in service.seen()),
                         60, "the login page shown")
                lines = [line for line, _ in service.seen()]
                # The page was asked for once: the start page's move went to the page already
                # loading, not to a second load.
                self.assertEqual([l for l in lines if l.startswith("GET ")],
                                 ["GET /connexion HTTP/1.1"])
                # Shown only after the start page's check, and the way back does not lead to the
                # start page.
                self.assertIn("check", lines)
                shown = next(l for l in lines if l.startswith("POST /shown"))
                self.assertLess(lines.index("check"), lines.index(shown))
                self.assertTrue(shown.startswith("POST /shown?history=1 "), shown)
                # While the start page was up, two web processes: its own and the service's.
                at_request = next(alive for line, alive in service.seen()
                                  if line.startswith("GET /connexion"))
                self.assertEqual(len(at_request), 2, "start page's and service's web processes")
                # Then the start page's ends, and the engine starts no spare process after the
                # load: one web process is all the window keeps.
                wait_for(lambda: len(web_processes(program.pid)) == 1, 30,
                         "the start page's web process to end")
                remaining = web_processes(program.pid)
                self.assertTrue(remaining <= at_request, "the service page changed process")
                time.sleep(3.0)
                self.assertEqual(web_processes(program.pid), remaining,
                                 "a web process was started after the load")
        finally:
            service.close()


if __name__ == "__main__":
    import harness
    harness.main()
