"""Staying reachable: a service page that fails to load for a network reason brings the window to
the start page's offline view (never the engine's error page), which shows why and opens the
service again by itself; a resume from suspend (a fake logind on a private system bus) and the
network coming back (a default route appearing) make that view check at once; a service page that
is up is never reloaded."""

import os
import re
import socket
import subprocess
import threading
import time

import harness
from harness import DEMO_PORT, E2ETest, Session, settings_text, wait_for
from relay import Relay
from system_bus import SystemBus

RELAY_PORT = 8091
RELAY = f"http://localhost:{RELAY_PORT}"

# The service page: keeps a marker in its JS state, reports it on demand, and leaves for another
# service page as soon as the server stops answering (as a link or the service's own script would).
REACH_JS = r"""
const marker = Math.random().toString(36).slice(2);
report({event: 'load', page: 'reach', marker, path: location.pathname + location.search});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
async function leaveWhenDown(to) {
  for (;;) {
    try { await fetch('/reports', {cache: 'no-store'}); } catch (e) { location.href = to; return; }
    await pause(200);
  }
}
(async () => {
  let since = 0;
  for (;;) {
    try {
      const events = await (await fetch('/events?since=' + since, {cache: 'no-store'})).json();
      for (const e of events) {
        since = Math.max(since, e.id);
        if (e.type === 'marker') report({event: 'marker', marker, id: e.id});
        if (e.type === 'go') location.href = e.to;
        if (e.type === 'leave-when-down') {
          await report({event: 'armed', id: e.id});
          leaveWhenDown(e.to);
        }
      }
    } catch (e) { await pause(500); }
  }
})();
"""

REACH_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Espace</title>
<script src="/demo/report.js"></script><script src="/t/reach.js"></script></head>
<body><h1>Espace de test</h1></body></html>"""

COUNTDOWN = re.compile(r"Nouvel essai dans\s*(\d+)\s*s")
ENGINE_ERROR_PAGE = ("Could not connect", "Failed to", "Error")


def reach_session(server):
    session = Session(settings=settings_text(server=server, autostart_initialized=True, lang="fr"))
    return session


def write_service(s):
    os.makedirs(os.path.join(s.pages, "reach"), exist_ok=True)
    s.write_page("reach.js", REACH_JS)
    s.write_page("reach/connexion", REACH_HTML)
    s.write_page("reach/suite", REACH_HTML)


def loads(s):
    return [r for r in s.reports() if r.get("event") == "load" and r.get("page") == "reach"]


def wait_loads(s, count, timeout=60, what="the service page to load"):
    return wait_for(lambda: len(loads(s)) >= count and loads(s), timeout, what, interval=0.2)


def arm(s):
    """Tells the service page to leave for another service page once the server stops answering."""
    event = s.push({"type": "leave-when-down", "to": "/t/reach/suite"})["id"]
    s.wait_report(lambda r: r.get("event") == "armed" and r.get("id") == event, 30,
                  "the service page to take the order")


def countdown(s):
    """The number the start page's offline view shows, or None when it is not shown."""
    found = COUNTDOWN.search(s.visible_text())
    return int(found.group(1)) if found else None


def first_of(events, timeout=60, what="an event"):
    """Polls the named predicates in order until one holds; returns its name."""
    def poll():
        for name, happened in events:
            if happened():
                return name
        return None
    return wait_for(poll, timeout, what, interval=0.05)


def can_change_routes():
    """Root in a network namespace of our own (the isolate wrapper) with no default route yet."""
    if os.geteuid() != 0:
        return False
    try:
        links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True)
        routes = subprocess.run(["ip", "route", "show", "default"], capture_output=True,
                                text=True)
    except FileNotFoundError:
        return False
    # Loopback alone: a namespace of the tests, never the routes of a computer on a network.
    names = [line.split(":")[1].strip() for line in links.stdout.splitlines() if ":" in line]
    return names == ["lo"] and routes.returncode == 0 and not routes.stdout.strip()


def network_back():
    """A default route appears, as when a network connects."""
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)


def network_gone():
    subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=False,
                   stderr=subprocess.DEVNULL)


class Reach(E2ETest):
    def setUp(self):
        self.cleanups = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()

    def start(self, s, relay=True, logind=True):
        """Service pages behind the relay (up), a private system bus with the fake logind, and the
        program; returns the system bus and the relay."""
        write_service(s)
        sysbus = SystemBus(s.root, s._base_env(), logind=logind)
        self.cleanups.append(sysbus.close)
        s.extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = sysbus.address
        proxy = Relay(RELAY_PORT, DEMO_PORT)
        self.cleanups.append(proxy.close)
        proxy.up()
        s.start()
        wait_loads(s, 1, 60, "the service page")
        return sysbus, proxy

    def outage(self, s, proxy, reason="Le serveur Quindo ne répond pas."):
        """The server stops, the service page navigates: the start page's offline view says why."""
        arm(s)
        proxy.down()
        s.wait_text("Quindo est injoignable", 40)
        text = s.visible_text()
        self.assertIn(reason, text)
        self.assertIsNotNone(COUNTDOWN.search(text), text)
        for word in ENGINE_ERROR_PAGE:
            self.assertNotIn(word, text)

    def wait_countdown(self, s, low, high=10):
        def shown():
            n = countdown(s)
            return n if n is not None and low <= n <= high else None
        return wait_for(shown, 40, f"the offline view's countdown between {low} and {high}",
                        interval=0.05)

    # The tests.

    def test_outage_goes_to_the_start_page_and_back_with_no_input(self):
        with reach_session(f"{harness.DEMO}/t/reach") as s:
            write_service(s)
            s.start()
            wait_loads(s, 1, 60, "the service page")
            arm(s)
            s.stop_demo()
            s.wait_text("Quindo est injoignable", 40)
            text = s.visible_text()
            self.assertIn("Le serveur Quindo ne répond pas.", text)
            self.assertRegex(text, COUNTDOWN)
            for word in ENGINE_ERROR_PAGE:
                self.assertNotIn(word, text)
            s.start_demo()
            # No input: the start page's own countdown and check open the service again.
            wait_for(lambda: loads(s), 40, "the service page once the server is back")
            self.assertIsNone(s.program.poll())
            self.assertEqual(s.program_stderr(), b"")

    def test_resume_retries_the_offline_view_at_once(self):
        with reach_session(f"{RELAY}/t/reach") as s:
            sysbus, proxy = self.start(s)
            self.outage(s, proxy)
            # The server comes back mid-countdown, then the computer wakes up.
            self.wait_countdown(s, 6)
            proxy.up()
            before = proxy.count()
            sysbus.prepare_for_sleep(False)
            came = first_of([("check", lambda: proxy.count() > before),
                             ("countdown ran out", lambda: (countdown(s) or 10) <= 2)],
                            40, "a check or the countdown's end")
            self.assertEqual(came, "check")
            wait_loads(s, 2, 40, "the service page after the resume")
            self.assertEqual(s.program_stderr(), b"")

    def test_sleep_signal_from_another_peer_is_ignored(self):
        with reach_session(f"{RELAY}/t/reach") as s:
            sysbus, proxy = self.start(s)
            self.outage(s, proxy)
            # Server down: a retry would fail and restart the countdown at 10, which shows it.
            start = self.wait_countdown(s, 6, 8)
            sysbus.spoof_prepare_for_sleep(False)
            seen = [start]

            def restarted():
                n = countdown(s)
                if n is None:
                    return False
                seen.append(n)
                return n > seen[-2]

            came = first_of([("restarted", restarted),
                             ("kept counting", lambda: seen[-1] <= start - 3)],
                            40, "the countdown to go on or restart")
            self.assertEqual(came, "kept counting", seen)
            # The same signal from the owner of org.freedesktop.login1 restarts it at once.
            start = self.wait_countdown(s, 5, 8)
            seen = [start]
            sysbus.prepare_for_sleep(False)
            came = first_of([("restarted", restarted),
                             ("countdown ran out", lambda: seen[-1] <= 2)],
                            40, "the countdown to restart")
            self.assertEqual(came, "restarted", seen)

    def test_live_service_page_is_never_reloaded(self):
        with reach_session(f"{RELAY}/t/reach") as s:
            routes = can_change_routes()
            if routes:
                self.cleanups.append(network_gone)
            sysbus, proxy = self.start(s)
            marker = loads(s)[0]["marker"]
            sysbus.prepare_for_sleep(True)
            sysbus.prepare_for_sleep(False)
            if routes:
                network_back()
            # Whatever the program did with those, the page that answers is the one that loaded.
            time.sleep(2)  # the events' effects, if any, are immediate; this is their chance
            event = s.push({"type": "marker"})["id"]
            answer = s.wait_report(lambda r: r.get("event") == "marker" and r.get("id") == event,
                                   30, "the page's marker")
            self.assertEqual(answer["marker"], marker)
            self.assertEqual(len(loads(s)), 1)
            # The same events do reach the program: on the offline view they make it check.
            self.outage(s, proxy)
            start = self.wait_countdown(s, 6)
            proxy.up()
            before = proxy.count()
            if routes:
                network_gone()
                time.sleep(1.5)  # the monitor reports the loss before the way back
                network_back()
            else:
                sysbus.prepare_for_sleep(False)
            came = first_of([("check", lambda: proxy.count() > before),
                             ("countdown ran out", lambda: (countdown(s) or 10) <= 2)],
                            40, "a check or the countdown's end")
            self.assertEqual(came, "check", f"countdown was {start}")
            wait_loads(s, 2, 40, "the service page once the network is back")

    def test_download_and_refused_address_keep_the_page(self):
        # Both end the page's own navigation with a failure of the engine's: neither is an outage.
        with reach_session(f"{RELAY}/t/reach") as s:
            sysbus, proxy = self.start(s)
            marker = loads(s)[0]["marker"]
            s.push({"type": "go", "to": "/fichiers/export.csv"})
            wait_for(lambda: any(n["title"] == "Téléchargement terminé" for n in s.shown()), 30,
                     "the download's notification")
            s.push({"type": "go", "to": "https://www.example.org/"})
            wait_for(lambda: "https://www.example.org/" in s.opened(), 30,
                     "the outside address handed to the browser")
            event = s.push({"type": "marker"})["id"]
            answer = s.wait_report(lambda r: r.get("event") == "marker" and r.get("id") == event,
                                   30, "the page's marker")
            self.assertEqual(answer["marker"], marker)
            self.assertEqual(len(loads(s)), 1)

    def test_no_system_bus_is_no_error(self):
        with reach_session(f"{RELAY}/t/reach") as s:
            write_service(s)
            s.extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(s.root, "none")
            proxy = Relay(RELAY_PORT, DEMO_PORT)
            self.cleanups.append(proxy.close)
            proxy.up()
            s.start()
            wait_loads(s, 1, 60, "the service page")
            self.outage(s, proxy)
            proxy.up()
            wait_loads(s, 2, 40, "the service page after the countdown")
            self.assertIsNone(s.program.poll())
            self.assertEqual(s.program_stderr(), b"")


class BrokenTlsServer:
    """Takes TCP connections on loopback and answers every TLS handshake with plain text. Records
    when a client sent something (an engine's load; the reachability check sends nothing)."""

    def __init__(self, port=8443):
        self.port = port
        self.loads_at = []

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        return False

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                client.settimeout(5)
                if client.recv(4096):
                    self.loads_at.append(time.monotonic())
                    client.sendall(b"not TLS at all\r\n")
            except OSError:
                pass
            client.close()


class BrokenTls(E2ETest):
    """A server that takes connections but fails every TLS handshake: the start page says so and
    the window does not bounce faster than the countdown."""

    def session(self, server, lang="fr", language=None):
        return Session(settings=settings_text(server=f"https://localhost:{server.port}",
                                              autostart_initialized=True, lang=lang),
                       language=language, demo=False)

    def test_tls_failure_waits_out_the_countdown(self):
        with BrokenTlsServer() as server, self.session(server) as s:
            s.start()
            wait_for(lambda: len(bursts(server.loads_at)) >= 3, 90, "three load attempts")
            starts = bursts(server.loads_at)
            gaps = [b - a for a, b in zip(starts, starts[1:])]
            # The countdown stands between two attempts: a slow machine only widens the gaps.
            self.assertTrue(all(g >= 9.0 for g in gaps), gaps)
            s.wait_text("La connexion sécurisée au serveur Quindo a échoué.", 60)
            for word in ENGINE_ERROR_PAGE:
                self.assertNotIn(word, s.visible_text())
            self.assertIsNone(s.program.poll())

    def test_reason_in_english(self):
        with BrokenTlsServer() as server, self.session(server, lang="", language="en") as s:
            s.start()
            s.wait_text("The secure connection to the Quindo server failed.", 60)
            self.assertIn("Quindo cannot be reached", s.visible_text())


def bursts(times):
    """The first connection of each load (an engine may open a second one at once)."""
    starts = []
    for t in times:
        if not starts or t - starts[-1] > 2.0:
            starts.append(t)
    return starts


if __name__ == "__main__":
    harness.main()
