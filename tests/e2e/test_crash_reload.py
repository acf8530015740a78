"""A web process that crashes again and again, end to end on the real program: the page comes back
through the start page, with pauses that grow while it keeps crashing soon after each reload, and
at once again after a load that stayed up."""

import os
import signal
import time

import harness
from harness import DEMO, E2ETest, Session, settings_text, wait_for
from test_faults import descendants

CRASH_PAGE = """<!doctype html><html lang="fr"><head><meta charset="utf-8"></head><body><p>page</p>
<script>fetch('/report', {method: 'POST', body: JSON.stringify({event: 'crash-load'})});</script>
</body></html>"""


def web_processes(pid):
    return descendants(pid, "WebKitWebProces")


def loads(session):
    return [r for r in session.reports() if r.get("event") == "crash-load"]


class CrashReload(E2ETest):
    def kill_and_time_reload(self, session):
        """Kills every web process of the program; returns the seconds until the page is back."""
        before = len(loads(session))
        victims = wait_for(lambda: web_processes(session.program.pid), 20, "a web process")
        killed = time.monotonic()
        for pid in victims:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_for(lambda: len(loads(session)) > before, 120, "the page to come back",
                 interval=0.05)
        return time.monotonic() - killed

    def test_pauses_grow_while_crashing_and_reset_after_a_stable_load(self):
        with Session(settings=settings_text(server=f"{DEMO}/t/cr")) as s:
            os.makedirs(os.path.join(s.pages, "cr"), exist_ok=True)
            s.write_page("cr/connexion", CRASH_PAGE)
            s.start()
            wait_for(lambda: loads(s), 40, "the first load")
            # Each crash comes right after the reload before it.
            gaps = [self.kill_and_time_reload(s) for _ in range(3)]
            time.sleep(32)  # the reloaded page stays up past the 30 s that make a load stable
            after_stable = self.kill_and_time_reload(s)
            print(f"\n  crash to page back: {', '.join(f'{g:.1f}' for g in gaps)} s; "
                  f"after a stable load: {after_stable:.1f} s", end=" ")
            # Pauses of 0 s, 2 s and 10 s before the reloads, on top of the load itself.
            self.assertGreaterEqual(gaps[1], 2)
            self.assertGreaterEqual(gaps[2], 10)
            self.assertLess(gaps[0], gaps[2])
            # Without the reset the pause would now be 30 s.
            self.assertLess(after_stable, 25)
            self.assertEqual(s.program.poll(), None)
            self.assertEqual(s.program_stderr(), b"")


if __name__ == "__main__":
    harness.main()
