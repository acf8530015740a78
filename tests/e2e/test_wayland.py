"""The program under a Wayland compositor (Weston's headless backend) with no X display at all:
it reaches the demo service, shows an incoming call (the X11 urgency hint has no Wayland form and
is skipped) and quits from the tray with status 0."""

import os
import shutil
import unittest

import pages
from compositors import WestonSession
from harness import DEMO, E2ETest, settings_text, wait_for

WaylandSession = WestonSession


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
