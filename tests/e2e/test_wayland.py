"""The program under a Wayland compositor (Weston's headless backend) with no X display at all:
it reaches the demo service, shows an incoming call (the X11 urgency hint has no Wayland form and
is skipped) and quits from the tray with status 0."""

import os
import shutil
import subprocess
import unittest

import pages
from harness import DEMO, E2ETest, Session, settings_text, wait_for


class WaylandSession(Session):
    """A session whose display is a headless Weston instead of Xvfb."""

    SOCKET = "wayland-quindo-test"

    def _start_display(self):
        self.display = None
        self.weston_log = os.path.join(self.root, "weston.log")
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}",
             "--idle-time=0", "--no-config", "--use-pixman", "--width=1280", "--height=900",
             f"--log={self.weston_log}"],
            env=self._base_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(weston)
        socket = os.path.join(self.runtime, self.SOCKET)
        wait_for(lambda: os.path.exists(socket) or weston.poll() is not None, 15, "Weston")
        if weston.poll() is not None:
            raise RuntimeError(f"weston ended with status {weston.returncode}")

    def env(self):
        env = super().env()
        env.pop("DISPLAY", None)
        env["GDK_BACKEND"] = "wayland"
        env["WAYLAND_DISPLAY"] = self.SOCKET
        return env


class Wayland(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not shutil.which("weston"):
            raise unittest.SkipTest("weston is not installed (Debian package weston)")

    def test_reaches_the_service_and_quits_from_the_tray(self):
        with WaylandSession(settings=settings_text(autostart_initialized=True)) as s:
            self.assertNotIn("DISPLAY", s.env())
            program = s.start(wait_connexion=True)
            item = s.tray.wait_for_item(30)
            s.tray.click(item, "quit")
            self.assertEqual(program.wait(15), 0)
            self.assertEqual(s.program_stderr(), b"")

    def test_incoming_call_without_urgency_hint(self):
        settings = settings_text(server=f"{DEMO}/t/w", autostart_initialized=True)
        with WaylandSession(settings=settings) as s:
            os.makedirs(os.path.join(s.pages, "w"), exist_ok=True)
            s.write_page("goto.js", pages.GOTO_JS)
            s.write_page("w/connexion", pages.goto_page(f"{DEMO}/espace"))
            program = s.start()
            s.wait_report(lambda r: r.get("event") == "load" and r.get("page") == "espace", 40,
                          "the workspace page")
            for event in ({"type": "call", "title": "Appel entrant", "body": "Camille Martin"},
                          {"type": "ended"}):
                pushed = s.push(event)["id"]
                s.wait_report(lambda r, i=pushed: r.get("event") == "handled" and r.get("id") == i,
                              20, f"the page to handle {event}")
            wait_for(lambda: any(n["title"] == "Appel entrant" for n in s.shown()), 10,
                     "the call notification")
            self.assertIsNone(program.poll())
            s.tray.click(s.tray.wait_for_item(30), "quit")
            self.assertEqual(program.wait(15), 0)
            self.assertEqual(s.program_stderr(), b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
