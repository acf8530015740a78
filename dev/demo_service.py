#!/usr/bin/python3
"""Local demo of a Quindo space (and of its document editor) for `make run` and the end-to-end tests.

Listens on loopback only (127.0.0.1, and ::1 when available). Pages report what they saw to
/report; tests read them back from /reports and push events to the workspace page via /push.
"""

import argparse
import html
import json
import os
import signal
import socket
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo")
LONG_POLL_SECONDS = 25
MAX_BODY = 1 << 20

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".txt": "text/plain; charset=utf-8",
    ".pdf": "application/pdf",
}

# A one-page PDF, enough for a download to be a real file.
REPORT_PDF = (
    b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    b"2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    b"3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n"
    b"trailer<</Root 1 0 R>>\n%%EOF\n"
)
EXPORT_CSV = "nom;poste\nCamille Martin;201\nLéa Dubois;202\n".encode("utf-8")


class DemoState:
    """Reports from the pages and events for the workspace page, shared by all request threads."""

    def __init__(self):
        self.changed = threading.Condition()
        self.reports = []
        self.events = []
        self.last_id = 0  # never reset, so a page polling across /reset misses nothing new

    def add_report(self, body):
        entry = dict(body) if isinstance(body, dict) else {"value": body}
        entry["serverTime"] = time.time()
        with self.changed:
            self.reports.append(entry)

    def push(self, event):
        with self.changed:
            self.last_id += 1
            self.events.append(dict(event, id=self.last_id))
            self.changed.notify_all()
            return self.last_id

    def events_after(self, since, timeout):
        with self.changed:
            self.changed.wait_for(lambda: any(e["id"] > since for e in self.events), timeout)
            return [e for e in self.events if e["id"] > since]

    def reset(self):
        with self.changed:
            self.reports.clear()
            self.events.clear()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60  # idle keep-alive connections do not hold a thread forever

    # --- plumbing -------------------------------------------------------------------------

    def log_message(self, format, *args):
        if self.server.options.verbose:
            sys.stderr.write("demo_service: %s\n" % (format % args))

    def send_body(self, status, body, content_type, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value, extra_headers=()):
        body = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_body(status, body, "application/json", extra_headers)

    def not_found(self):
        self.send_body(404, b"not found\n", "text/plain; charset=utf-8")

    def read_json(self):
        """The request's JSON body, or None after answering 400."""
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self.send_json(400, {"error": "missing or oversized body"})
            return None
        try:
            return json.loads(self.rfile.read(length).decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self.send_json(400, {"error": "body is not JSON"})
            return None

    def demo_page(self, name, replacements=()):
        with open(os.path.join(PAGES, name), encoding="utf-8") as f:
            text = f.read()
        for key, value in replacements:
            text = text.replace(key, value)
        port = self.server.server_port
        csp = (
            "default-src 'self'; img-src 'self' data:; "
            "frame-src 'self' http://127.0.0.1:%d http://localhost:%d" % (port, port)
        )
        self.send_body(200, text.encode("utf-8"), CONTENT_TYPES[".html"], [("Content-Security-Policy", csp)])

    def static_file(self, folder, relative):
        """A file under folder, refusing any path that could leave it."""
        parts = relative.split("/")
        if not folder or any(p in ("", ".", "..") or "\\" in p or "\0" in p for p in parts):
            return self.not_found()
        root = os.path.realpath(folder)
        path = os.path.realpath(os.path.join(root, *parts))
        if os.path.commonpath([root, path]) != root or not os.path.isfile(path):
            return self.not_found()
        with open(path, "rb") as f:
            body = f.read()
        # Test pages may stand in for the service's own paths (e.g. /t/<scenario>/connexion).
        extension = os.path.splitext(path)[1].lower()
        kind = CONTENT_TYPES.get(extension, CONTENT_TYPES[".html"] if not extension else "application/octet-stream")
        self.send_body(200, body, kind)

    # --- routes ---------------------------------------------------------------------------

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        port = self.server.server_port

        if path == "/connexion":
            lang = query.get("lang", ["fr"])[0]
            return self.demo_page("connexion.html", [("{{LANG}}", html.escape(lang, quote=True))])
        if path == "/espace":
            editor = "http://127.0.0.1:%d/editeur/doc/1" % port
            return self.demo_page("espace.html", [("{{EDITOR_URL}}", editor)])
        if path == "/editeur/doc/1":
            return self.demo_page("editeur.html")
        if path == "/events":
            try:
                since = int(query.get("since", ["0"])[0])
            except ValueError:
                return self.send_json(400, {"error": "since must be a whole number"})
            return self.send_json(200, self.server.state.events_after(since, LONG_POLL_SECONDS))
        if path == "/reports":
            with self.server.state.changed:
                reports = list(self.server.state.reports)
            return self.send_json(200, reports)
        if path == "/fichiers/rapport.pdf":
            return self.send_body(200, REPORT_PDF, "application/pdf")
        if path == "/fichiers/export.csv":
            disposition = ("Content-Disposition", 'attachment; filename="export.csv"')
            return self.send_body(200, EXPORT_CSV, "text/csv; charset=utf-8", [disposition])
        if path.startswith("/demo/"):
            return self.static_file(PAGES, path[len("/demo/"):])
        if path.startswith("/t/"):
            return self.static_file(self.server.options.pages, path[len("/t/"):])
        # Everything else, the update manifest /telecharger/latest.json included: the demo has no updates.
        return self.not_found()

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        state = self.server.state
        if path == "/report":
            body = self.read_json()
            if body is not None:
                state.add_report(body)
                self.send_json(200, {"ok": True}, [("Access-Control-Allow-Origin", "*")])
            return
        if path == "/push":
            event = self.read_json()
            if event is None:
                return
            if not isinstance(event, dict) or not isinstance(event.get("type"), str):
                return self.send_json(400, {"error": "an event is a JSON object with a text member type"})
            return self.send_json(200, {"id": state.push(event)})
        if path == "/reset":
            state.reset()
            return self.send_json(200, {"ok": True})
        self.not_found()

    def do_OPTIONS(self):
        # Lets test pages of other loopback origins send reports.
        if urllib.parse.urlsplit(self.path).path != "/report":
            return self.not_found()
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "POST")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.send_header("Content-Length", "0")
        self.end_headers()


class LoopbackServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False  # pending long polls must not delay the exit

    def __init__(self, family, address, state, options):
        self.address_family = family
        self.state = state
        self.options = options
        super().__init__(address, Handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # Skips HTTPServer's reverse name lookup of the address.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-answer is normal for long polls


def parse_options(argv):
    parser = argparse.ArgumentParser(description="Local demo of a Quindo space, on loopback only.")
    parser.add_argument("--port", type=int, default=8090, help="port on 127.0.0.1 and ::1 (default 8090; 0 picks one)")
    parser.add_argument("--pages", default=None, help="folder served under /t/ (test pages)")
    parser.add_argument("--print-port", action="store_true", help="print the port on stdout once listening")
    parser.add_argument("--quiet", dest="verbose", action="store_false", help="log nothing (default)")
    parser.add_argument("--verbose", dest="verbose", action="store_true", help="log requests on stderr")
    parser.set_defaults(verbose=False)
    options = parser.parse_args(argv)
    if not 0 <= options.port <= 65535:
        parser.error("--port must be between 0 and 65535")
    if options.pages is not None and not os.path.isdir(options.pages):
        parser.error("--pages: %s is not a folder" % options.pages)
    return options


def main(argv):
    options = parse_options(argv)
    state = DemoState()
    try:
        servers = [LoopbackServer(socket.AF_INET, ("127.0.0.1", options.port), state, options)]
    except OSError as error:
        sys.stderr.write("demo_service: cannot listen on 127.0.0.1:%d: %s\n" % (options.port, error.strerror))
        return 1
    port = servers[0].server_port
    try:
        servers.append(LoopbackServer(socket.AF_INET6, ("::1", port), state, options))
    except OSError:
        pass  # no IPv6 loopback here: 127.0.0.1 alone serves

    stop = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: stop.set())
    threads = [threading.Thread(target=s.serve_forever, args=(0.1,), daemon=True) for s in servers]
    for thread in threads:
        thread.start()
    if options.print_port:
        print(port, flush=True)
    while not stop.wait(0.2):
        pass
    for server in servers:
        server.shutdown()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
