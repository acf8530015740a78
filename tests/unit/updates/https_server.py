#!/usr/bin/env python3
"""Test HTTPS server for the updater tests, bound to 127.0.0.1 on a free port.

Arguments: ROOT CERT KEY PORT_FILE LOG_FILE. Serves the files under ROOT, and:
  /status/NNN/...        answers status NNN with a short body
  /redirect/PATH?to=URL  answers 302 with Location URL
  /redirect-loop         answers 302 to itself
Each request is logged as "path<TAB>Accept<TAB>User-Agent". The port is written to PORT_FILE
once the server listens.
"""
import functools
import http.server
import os
import ssl
import sys
import urllib.parse

root, cert, key, port_file, log_file = sys.argv[1:6]


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(log_file, "a", encoding="utf-8") as log:
            log.write("%s\t%s\t%s\n" % (self.path, self.headers.get("Accept", ""),
                                        self.headers.get("User-Agent", "")))
        parts = urllib.parse.urlsplit(self.path)
        segments = parts.path.split("/")
        if len(segments) > 2 and segments[1] == "status":
            code = int(segments[2])
            body = b"" if code == 204 else b"status body"
            self.send_response(code)
            if code != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if len(segments) > 1 and segments[1] in ("redirect", "redirect-loop"):
            if segments[1] == "redirect-loop":
                target = "/redirect-loop"
            else:
                target = urllib.parse.parse_qs(parts.query)["to"][0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                         functools.partial(Handler, directory=root))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
tmp = port_file + ".tmp"
with open(tmp, "w", encoding="utf-8") as f:
    f.write("%d\n" % server.server_address[1])
os.rename(tmp, port_file)
server.serve_forever()
