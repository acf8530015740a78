"""The service every subject loads in the launch rounds: the demo's login page served on loopback
by the bench itself, so that it sees each step of a launch from the outside.

It notes when a connection is opened and closed without a byte (Quindo's reachability check),
when the login page is requested, what the page reports at its load event (with its navigation
start, taken from the page's own clock, which is the machine's), and when the page was first
shown: at its load if it was visible then, else at its first change to visible (a page loaded
behind the start page, or in a window not yet presented, is not yet what the user sees)."""

import json
import os
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(os.path.dirname(HERE), "dev", "demo")

TYPES = {".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8"}

# Sent after the page's own load report: when its navigation started and when it was first shown,
# by the page's clock (timeOrigin + now() is epoch ms on this machine).
TIMING = """<script>
const benchReport = (body) => fetch('/report', {
  method: 'POST', headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(Object.assign({ page: 'connexion' }, body)), keepalive: true });
const benchShown = () => setTimeout(benchReport, 0,
  { event: 'shown', at: performance.timeOrigin + performance.now() });
window.addEventListener('load', () => {
  setTimeout(benchReport, 0, { event: 'timing', timeOrigin: performance.timeOrigin });
  if (document.visibilityState === 'visible') return benchShown();
  const whenVisible = () => {
    if (document.visibilityState !== 'visible') return;
    document.removeEventListener('visibilitychange', whenVisible);
    benchShown();
  };
  document.addEventListener('visibilitychange', whenVisible);
});
</script>
"""


class LaunchServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.marks = []  # (kind, epoch seconds, detail)
        self.accepted = {}  # socket fd -> when it was accepted
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, args=(0.05,), daemon=True).start()

    def address(self):
        return f"http://127.0.0.1:{self.server_port}"

    def get_request(self):
        connection, peer = super().get_request()
        with self.lock:
            self.accepted[connection.fileno()] = time.time()
        return connection, peer

    def accepted_at(self, connection):
        with self.lock:
            return self.accepted.pop(connection.fileno(), time.time())

    def mark(self, kind, when, detail=None):
        with self.changed:
            self.marks.append((kind, when, detail))
            self.changed.notify_all()

    def reset(self):
        with self.lock:
            self.marks.clear()

    def first(self, kind):
        with self.lock:
            return next((m for m in self.marks if m[0] == kind), None)

    def wait(self, kind, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = next((m for m in self.marks if m[0] == kind), None)
                if found or time.monotonic() > deadline:
                    return found
                self.changed.wait(0.1)

    def stop(self):
        self.shutdown()
        self.server_close()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30

    def log_message(self, *args):
        pass

    def handle(self):
        # A connection closed before its first byte is a reachability check, not a client.
        accepted = self.server.accepted_at(self.connection)
        try:
            first = self.connection.recv(1, socket.MSG_PEEK)
        except OSError:
            first = b""
        if not first:
            self.server.mark("probe", accepted)
            return
        super().handle()

    def send(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/connexion":
            self.server.mark("request", time.time())
            with open(os.path.join(PAGES, "connexion.html"), encoding="utf-8") as f:
                text = f.read().replace("{{LANG}}", "fr").replace("</head>", TIMING + "</head>")
            return self.send(text.encode("utf-8"), "text/html; charset=utf-8")
        name = path[len("/demo/"):] if path.startswith("/demo/") else ""
        extension = os.path.splitext(name)[1]
        if "/" not in name and extension in TYPES and os.path.isfile(os.path.join(PAGES, name)):
            with open(os.path.join(PAGES, name), "rb") as f:
                return self.send(f.read(), TYPES[extension])
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        received = time.time()
        try:
            body = json.loads(self.rfile.read(length).decode("utf-8"))
        except ValueError:
            body = {}
        if body.get("page") == "connexion" and body.get("event") in ("load", "timing", "shown"):
            self.server.mark(body["event"], received, body)
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()
