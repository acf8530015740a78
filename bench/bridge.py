"""Bridge figures: 1,000 sequential page-to-native round trips, timed in the page.

Pages are served cross-origin isolated (COOP + COEP) by a small server of our own, since only such
pages get 20 µs timers (others get 1 ms, too coarse for a sub-millisecond round trip). Quindo opens
it as its service's login page and calls through QuindoDesktop and window.__QUINDO__.invoke; the
bare window fetches its own C++-answered custom scheme."""

import json
import os
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import whole_program
from harness import wait_for

CALLS = 1000

PAGE = """<!doctype html>
<meta charset="utf-8">
<title>Bridge round trips</title>
<script>
const CALLS = %(calls)d;
const MODE = %(mode)s;

function figures(times) {
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(times.length * q))];
  return { p50: at(0.5), p99: at(0.99), mean: times.reduce((a, b) => a + b, 0) / times.length,
           max: times[times.length - 1], calls: times.length };
}

async function timed(call) {
  for (let i = 0; i < 50; i++) await call();  // warm-up: first connections, compiled paths
  const times = [];
  for (let i = 0; i < CALLS; i++) {
    const start = performance.now();
    await call();
    times.push(performance.now() - start);
  }
  return figures(times);
}

function send(result) {
  return fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                            body: JSON.stringify(result) });
}

window.addEventListener('load', async () => {
  const result = { event: 'bridge', mode: MODE, isolated: self.crossOriginIsolated };
  try {
    if (MODE === 'quindo') {
      const invoke = (command, args) => window.__QUINDO__.invoke(command, args);
      result.statusCheck = await invoke('desktop_status', { text: 'x' }).then(() => 'ok', (e) => 'refused: ' + e);
      result.infoCheck = JSON.stringify(await invoke('desktop_info', {}));
      result.status = await timed(() => window.QuindoDesktop.status('x'));
      result.info = await timed(() => invoke('desktop_info', {}));
    } else {
      const call = () => fetch('bench://localhost/desktop_info', {
        method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: '{}', cache: 'no-store',
      }).then((response) => response.json());
      result.fetchCheck = JSON.stringify(await call());
      result.fetch = await timed(call);
    }
  } catch (error) {
    result.error = String(error);
  }
  send(result);
});
</script>
<p>Measuring…</p>
"""


class PageServer(ThreadingHTTPServer):
    """Serves the round-trip page, isolated, for any path; keeps what the page reports."""

    daemon_threads = True

    def __init__(self):
        self.reports = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, args=(0.1,), daemon=True).start()

    def address(self):
        return f"http://127.0.0.1:{self.server_port}"

    def report(self, mode):
        with self.lock:
            return next((r for r in self.reports if r.get("mode") == mode), None)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        mode = "quindo" if self.path.startswith("/quindo/") else "floor"
        body = (PAGE % {"calls": CALLS, "mode": json.dumps(mode)}).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length).decode("utf-8"))
        with self.server.lock:
            self.server.reports.append(body)
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()


def run_one(session, server, mode, argv, env, profile):
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=profile)
    try:
        return wait_for(lambda: server.report(mode), 120, f"the {mode} round trips")
    finally:
        whole_program.stop(process)
        time.sleep(1.0)


def run(session):
    """{'quindo': report, 'floor': report} with p50/p99 in milliseconds."""
    server = PageServer()
    try:
        profile, env = whole_program.fresh_profile(session, "bridge-quindo")
        argv = whole_program.quindo_command(profile, server.address() + "/quindo")
        quindo = run_one(session, server, "quindo", argv, env, profile)
        profile, env = whole_program.fresh_profile(session, "bridge-floor")
        # The floor's own mode on this machine, answering bench: requests.
        argv = whole_program.floor_command(profile, "")[:-1] + ["--scheme", server.address() + "/floor"]
        floor = run_one(session, server, "floor", argv, env, profile)
        return {"quindo": quindo, "floor": floor}
    finally:
        server.shutdown()
        server.server_close()
