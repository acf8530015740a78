"""Calls end to end on the real program: the ring plays from the page with no input at all (into a
real sound server), a window the page opens may not play without a gesture, and notifications:
the call's urgency and category, the click that brings the window back (only for our own ids),
and bodies escaped only for daemons that read markup."""

import os
import statistics
import subprocess
import time

import harness
import pages_calls
from harness import DEMO, E2ETest, Session, settings_text, wait_for

SCENARIO = "c"
OPEN_LABEL = "Ouvrir Quindo"


def calls_settings():
    return settings_text(server=f"{DEMO}/t/{SCENARIO}", autostart_initialized=True,
                         close_notice_shown=True)


def install_ring_page(session):
    """The ring page is the login page of the server {DEMO}/t/c."""
    os.makedirs(os.path.join(session.pages, SCENARIO), exist_ok=True)
    session.write_page("sound.js", pages_calls.SOUND_JS)
    session.write_page("ring.js", pages_calls.RING_JS)
    session.write_page("popup.js", pages_calls.POPUP_JS)
    session.write_page("popup.html", pages_calls.POPUP_HTML)
    session.write_page(f"{SCENARIO}/connexion", pages_calls.RING_HTML)


def start_ringing_page(session, *args):
    session.start(*args)
    return session.wait_report(lambda r: r.get("event") == "ring-page", 40, "the ring page")


def report_for(session, event, pushed, timeout=20):
    return session.wait_report(lambda r: r.get("event") == event and r.get("id") == pushed,
                               timeout, f"the page's {event} for message {pushed}")


def page_state(session):
    pushed = session.push({"type": "state"})["id"]
    return report_for(session, "state", pushed)


def wait_page_state(session, want, timeout=20, what="the page's state"):
    """Asks the page for document.hasFocus() and visibilityState until they are as wanted."""
    last = {}

    def check():
        nonlocal last
        last = page_state(session)
        return all(last.get(k) == v for k, v in want.items())
    try:
        wait_for(check, timeout, what, interval=0.3)
    except AssertionError:
        raise AssertionError(f"{what}: wanted {want}, the page last said {last}") from None
    return last


def start_sound_server(session):
    """A private sound server whose only output is a null sink."""
    harness.start_sound_server(session, "module-null-sink sink_name=ring")


def playback_streams(session):
    """The sound server's playback streams (sink inputs), as pactl lists them."""
    out = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=session.env(),
                         capture_output=True, text=True, timeout=10).stdout
    return [line for line in out.splitlines() if line.strip()]


def notifications(session, title):
    return [n for n in session.shown() if n["title"] == title]


class Ring(E2ETest):
    RINGS = 5

    def test_hidden_start_rings_with_no_input_and_windows_it_opens_stay_silent(self):
        with Session(settings=calls_settings()) as s:
            install_ring_page(s)
            start_sound_server(s)
            start_ringing_page(s, "--hidden")
            # The page's AudioContext, made at load and allowed to run, may hold an output stream
            # of its own from then on: the ring is what must add one.
            before = len(playback_streams(s))

            delays = []
            for n in range(self.RINGS):
                pushed_at = time.time()
                pushed = s.push({"type": "ring", "seconds": 3})["id"]
                playing = s.wait_report(
                    lambda r, i=pushed: r.get("event") in ("ring-playing", "ring-refused")
                    and r.get("id") == i, 30, "the ring to start")
                self.assertEqual((playing["event"], playing["play"], playing["contextState"]),
                                 ("ring-playing", "ok", "running"))
                delays.append((playing["serverTime"] - pushed_at) * 1000)
                if n == 0:
                    # The tone really reaches the sound server while it rings.
                    wait_for(lambda: len(playback_streams(s)) > before, 10, "a playback stream")
                ended = report_for(s, "ring-ended", pushed, 30)
                self.assertEqual(ended["visibility"], "hidden")
            print(f"\n  call message pushed to the ring playing (hidden window, {self.RINGS} rings): "
                  f"median {statistics.median(delays):.0f} ms, "
                  f"min {min(delays):.0f} ms, max {max(delays):.0f} ms")
            self.assertEqual(s.window_ids(only_visible=False), [])  # no input, nothing shown

            # A window the page opens keeps the engine's rule: sound only after a gesture.
            s.push({"type": "popup", "url": f"{DEMO}/t/popup.html"})
            popup = s.wait_report(lambda r: r.get("event") == "popup-sound", 30,
                                  "the new window to try to play")
            self.assertEqual(popup["play"], "NotAllowedError")
            self.assertEqual(popup["contextState"], "suspended")


class CallNotifications(E2ETest):
    def test_call_is_critical_and_every_notification_opens_the_window(self):
        with Session(settings=calls_settings()) as s:
            install_ring_page(s)
            start_ringing_page(s)
            for event in ({"type": "notify", "title": "Nouveau message", "body": "Camille : ok"},
                          {"type": "call", "title": "Appel entrant", "body": "Camille Martin",
                           "seconds": 0.2}):
                s.push(event)
            call = wait_for(lambda: notifications(s, "Appel entrant"), 20, "the call")[0]
            message = wait_for(lambda: notifications(s, "Nouveau message"), 20, "the message")[0]
            self.assertEqual(call["body"], "Camille Martin")
            self.assertEqual((call["hints"].get("urgency"), call["hint_types"].get("urgency")),
                             (2, "Byte"))
            self.assertEqual(call["hints"].get("category"), "call.incoming")
            self.assertNotIn("urgency", message["hints"])
            self.assertNotIn("category", message["hints"])
            for shown in (call, message):
                self.assertEqual(shown["actions"], ["default", OPEN_LABEL])
                self.assertEqual(shown["hints"]["desktop-entry"], "com.velmora.quindo")
                self.assertEqual(shown["expire"], -1)

    def test_a_click_on_ours_brings_the_window_back_a_stranger_id_does_nothing(self):
        with Session(settings=calls_settings()) as s:
            install_ring_page(s)
            start_ringing_page(s, "--hidden")
            s.push({"type": "notify", "title": "Nouveau message", "body": "Camille : ok"})
            ours = wait_for(lambda: notifications(s, "Nouveau message"), 20, "the message")[0]
            # Ids the daemon gave to someone else: nothing happens.
            for stranger in (ours["id"] + 1, ours["id"] + 1000):
                s.click_notification(stranger, "jeton-etranger_TIME1000")
            time.sleep(2)  # a window would have been mapped by now
            self.assertEqual(s.window_ids(only_visible=False), [])
            self.assertEqual(page_state(s)["visibility"], "hidden")

            s.click_notification(ours["id"], "jeton-de-test_TIME2000")
            wait_for(lambda: s.window_ids(), 15, "the window to come forward")
            wait_page_state(s, {"visibility": "visible"})

    def test_bodies_are_escaped_only_for_daemons_that_read_markup(self):
        with Session(settings=calls_settings(), watcher=False) as s:
            install_ring_page(s)
            start_ringing_page(s)
            s.push({"type": "notify", "title": "<i>R&D</i>", "body": "<b>R&D</b> > 3"})
            plain = wait_for(lambda: notifications(s, "<i>R&D</i>"), 20, "the notification")
            self.assertEqual(plain[0]["body"], "<b>R&D</b> > 3")

            # A daemon that reads markup takes the place of the first one.
            s.body_markup = True
            s.stop_services()
            s.start_services(watcher=False)
            s.push({"type": "notify", "title": "<i>R&D</i>", "body": "<b>R&D</b> > 3"})
            marked = wait_for(lambda: notifications(s, "<i>R&D</i>")[1:], 20, "the second one")
            self.assertEqual(marked[0]["body"], "&lt;b&gt;R&amp;D&lt;/b&gt; &gt; 3")
            self.assertEqual(marked[0]["title"], "<i>R&D</i>")  # a summary is never markup


if __name__ == "__main__":
    harness.main()
