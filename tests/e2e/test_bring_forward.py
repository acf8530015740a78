"""Bringing the window forward on real displays: Xvfb (X11, no window manager), Xvfb managed by
GNOME's mutter, Weston and mutter itself (Wayland, headless). Each path starts from a hidden window (a start at login) or, on
mutter, from a minimised one: an incoming call, a second launch carrying its launcher's activation
token, a click on a notification with the daemon's token. What counts is what the service page
itself sees: document.visibilityState and document.hasFocus()."""

import shutil
import subprocess
import time
import unittest

import harness
from compositors import MutterSession, MutterX11Session, WestonSession
from harness import E2ETest, Session
from test_calls import (calls_settings, install_ring_page, notifications, page_state,
                        start_ringing_page, wait_page_state)

SUPER_L, KEY_H = 0xFFEB, 0x68  # GNOME's default "minimise window" binding
FORWARD = {"visibility": "visible", "hasFocus": True}


def launcher_env(session, token):
    """The environment a desktop launcher gives a program it starts with a token."""
    env = session.env()
    env["XDG_ACTIVATION_TOKEN"] = token
    env["DESKTOP_STARTUP_ID"] = token
    return env


def minimise(session):
    """Minimises the focused window with GNOME's key binding (on X11, the window manager's
    iconify request). The remote-desktop keyboard may drop the first keys while it is being set
    up, so the keys are typed again until the page sees itself hidden."""
    def minimised():
        if isinstance(session, MutterX11Session):
            session.minimise()
        else:
            session.press_keys(SUPER_L, KEY_H)
        try:
            wait_page_state(session, {"visibility": "hidden"}, 3)
            return True
        except AssertionError:
            return False
    harness.wait_for(minimised, 30, "the window to be minimised", interval=0)


class BringForward:
    """The paths, run on the display of `session_class` (a mixin for one test class per display)."""

    session_class = Session

    def session(self):
        return self.session_class(settings=calls_settings())

    def start_hidden(self, s):
        start_ringing_page(s, "--hidden")
        self.assertEqual(page_state(s)["visibility"], "hidden")

    def test_incoming_call_shows_the_hidden_window(self):
        with self.session() as s:
            install_ring_page(s)
            self.start_hidden(s)
            s.push({"type": "call", "title": "Appel entrant", "body": "Camille", "seconds": 0.2})
            wait_page_state(s, FORWARD, 20, "the call to bring the window forward")

    def test_second_launch_with_its_token(self):
        with self.session() as s:
            install_ring_page(s)
            self.start_hidden(s)
            second = subprocess.run([harness.PROGRAM], env=launcher_env(
                s, f"quindo-test-{int(time.time())}_TIME{int(time.monotonic() * 1000)}"),
                capture_output=True, timeout=30)
            self.assertEqual((second.returncode, second.stderr), (0, b""))
            wait_page_state(s, FORWARD, 20, "the second launch to bring the window forward")

    def test_notification_click_with_its_token(self):
        with self.session() as s:
            install_ring_page(s)
            self.start_hidden(s)
            s.push({"type": "notify", "title": "Nouveau message", "body": "Camille : ok"})
            shown = harness.wait_for(lambda: notifications(s, "Nouveau message"), 20,
                                     "the notification")[0]
            s.click_notification(shown["id"], f"jeton-clic_TIME{int(time.monotonic() * 1000)}")
            wait_page_state(s, FORWARD, 20, "the click to bring the window forward")


class OnX11(BringForward, E2ETest):
    """Xvfb without a window manager: nothing refuses the focus, and nothing can minimise."""


class OnWeston(BringForward, E2ETest):
    session_class = WestonSession

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not shutil.which("weston"):
            raise unittest.SkipTest("weston is not installed (Debian package weston)")


class FromMinimised:
    """The path that needs a window manager: a call while the window is minimised."""

    def test_incoming_call_restores_the_minimised_window(self):
        with self.session() as s:
            install_ring_page(s)
            self.start_hidden(s)
            s.push({"type": "call", "title": "Appel entrant", "body": "Camille", "seconds": 0.2})
            wait_page_state(s, FORWARD, 20, "the first call to show the window")
            minimise(s)
            # Wayland lets no client unminimise itself: there the window is mapped anew.
            s.push({"type": "call", "title": "Appel entrant", "body": "Léa", "seconds": 0.2})
            wait_page_state(s, FORWARD, 20, "the call to restore the minimised window")


def skip_without_mutter(session_class):
    if not shutil.which("mutter"):
        raise unittest.SkipTest("mutter is not installed (Debian package mutter)")
    try:
        with session_class(demo=False, watcher=False):
            pass
    except RuntimeError as error:
        raise unittest.SkipTest(f"mutter cannot start on this machine: {error}")


class OnMutter(FromMinimised, BringForward, E2ETest):
    """GNOME on Wayland (mutter headless, with a virtual monitor and a remote-desktop keyboard)."""

    session_class = MutterSession

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        skip_without_mutter(MutterSession)


class OnMutterX11(FromMinimised, BringForward, E2ETest):
    """GNOME on X11: Xvfb managed by mutter."""

    session_class = MutterX11Session

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        skip_without_mutter(MutterX11Session)


if __name__ == "__main__":
    harness.main()
