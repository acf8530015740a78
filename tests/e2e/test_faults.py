"""Faults around the real program: its web process killed, a notification service that never
answers, the tray watcher replaced, the program killed while saving, a full or read-only
configuration folder, and the service going away and coming back."""

import json
import os
import signal
import subprocess
import time

import harness
from harness import DEMO, E2ETest, Session, settings_text, wait_for

SETTINGS_DIR = "com.velmora.quindo"


def descendants(pid, name_prefix):
    """Live descendants of `pid` (the web process runs inside a sandbox launcher) whose command
    name starts with name_prefix."""
    parents = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        names[int(entry)] = stat[stat.index("(") + 1:stat.rindex(")")]
        parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])

    def under(p):
        while p in parents and p > 1:
            p = parents[p]
            if p == pid:
                return True
        return False

    return [p for p, name in names.items() if name.startswith(name_prefix) and under(p)]


def process_age(pid):
    """Seconds since the process started."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            started = int(f.read().rsplit(")", 1)[1].split()[19])
        with open("/proc/uptime") as f:
            uptime = float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0
    return uptime - started / os.sysconf("SC_CLK_TCK")


def service_page(session, name, script, lang="fr"):
    """Makes /t/<name>/connexion a page in `lang` running `script`; writes the settings (French);
    returns the server address."""
    os.makedirs(os.path.join(session.pages, name), exist_ok=True)
    session.write_page(f"{name}.js", script)
    session.write_page(f"{name}/connexion",
                       f'<!doctype html><html lang="{lang}"><head><meta charset="utf-8"></head>'
                       f'<body><script src="/t/{name}.js"></script></body></html>')
    server = f"{DEMO}/t/{name}"
    os.makedirs(os.path.dirname(session.settings_path), exist_ok=True)
    with open(session.settings_path, "w", encoding="utf-8") as f:
        f.write(settings_text(server=server, autostart_initialized=True, lang="fr"))
    return server


def assert_settings_layout(test, text, server):
    """The file parses and has the program's exact seven-line layout."""
    values = json.loads(text)
    test.assertEqual(len(text.split("\n")), 7, text)
    test.assertIn(values.get("lang"), ("fr", "en"), text)
    test.assertEqual(text, settings_text(server=server, autostart_initialized=True,
                                         lang=values["lang"]))


# Reports desktop_info's language once the page's own language report went through.
INFO_JS = r"""
setTimeout(async () => {
  const info = await window.__QUINDO__.invoke('desktop_info', {});
  await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'info', info})});
}, 800);
"""

# Fifty notifications, then an info call: each answer must come without waiting for the daemon.
SILENT_JS = r"""
(async () => {
  const started = performance.now();
  let answered = 0;
  for (let i = 0; i < 50; ++i) {
    await QuindoDesktop.notify('silence ' + i, 'x');
    ++answered;
  }
  await QuindoDesktop.badge(3);
  const info = await window.__QUINDO__.invoke('desktop_info', {});
  await fetch('/report', {method: 'POST', body: JSON.stringify({
    event: 'silent', answered, lang: info.lang, seconds: (performance.now() - started) / 1000})});
})();
"""

# Switches the language back and forth for as long as it lives: every switch rewrites the file.
FLIP_JS = r"""
(async () => {
  await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'flipping'})});
  for (let i = 0; ; ++i) {
    await window.__QUINDO__.invoke('desktop_language', {lang: i % 2 ? 'fr' : 'en'});
  }
})();
"""


class Faults(E2ETest):
    def test_killed_web_process_comes_back_through_the_start_page(self):
        with Session(settings=settings_text(autostart_initialized=True)) as s:
            s.start(wait_connexion=True)
            program = s.program_pid()
            for attempt in range(2):
                # Only once every web process is up: one still starting (the engine's spare,
                # launched after a load) dies before it reports, and the engine then aborts the
                # program; and the service page's own process may be the youngest.
                def settled_web_processes():
                    web = descendants(s.program.pid, "WebKitWebProces")
                    return web if web and all(process_age(p) > 3 for p in web) else None

                web = wait_for(settled_web_processes, 20, "the program's web processes up")
                s.reset_reports()
                for pid in web:
                    os.kill(pid, signal.SIGKILL)
                s.wait_report(lambda r: r.get("event") == "load" and r.get("page") == "connexion",
                              40, f"the login page after killing the web process ({attempt + 1})")
            self.assertIsNone(s.program.poll())
            self.assertEqual(s.program_pid(), program, "the program itself was started again")
            self.assertEqual(s.program_stderr(), b"")

    def test_silent_notification_service_does_not_hold_the_page(self):
        with Session(settings=settings_text(), notifications_answer=False) as s:
            service_page(s, "silent", SILENT_JS)
            s.start()
            r = s.wait_report(lambda r: r.get("event") == "silent", 40,
                              "fifty notifications to be answered")
            self.assertEqual(r["answered"], 50)
            print(f"\n  50 unanswered notifications took {r['seconds']:.2f} s", end=" ")
            wait_for(lambda: s.badges() and s.badges()[-1][1]["count"] == 3, 20, "the badge")
            # The daemon still got every request.
            wait_for(lambda: len([n for n in s.shown() if n["title"].startswith("silence")]) == 50,
                     30, "the fifty requests at the daemon")
            self.assertEqual(s.program_stderr(), b"")

    def test_tray_item_registers_again_with_a_new_watcher(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            s.start("--hidden")
            s.tray.wait_for_item(30)
            before = len(s.events("item"))
            s.stop_services()
            time.sleep(1)
            s.start_services(watcher=True)
            item = wait_for(lambda: len(s.events("item")) > before and s.events("item")[-1]["item"],
                            30, "the item to register with the new watcher")
            self.assertEqual(s.tray.get_property(item, "Id"), "quindo")
            self.assertIsNone(s.program.poll())

    def test_settings_stay_whole_when_killed_while_saving(self):
        with Session(settings=settings_text()) as s:
            server = service_page(s, "flip", FLIP_JS)
            folder = os.path.dirname(s.settings_path)
            for round_number in range(6):
                s.reset_reports()
                s.start()
                s.wait_report(lambda r: r.get("event") == "flipping", 40, "the language flips")
                time.sleep(0.3 + 0.37 * round_number)
                s.program.send_signal(signal.SIGKILL)
                s.program.wait(10)
                assert_settings_layout(self, s.read_settings(), server)
            s.start()
            s.wait_report(lambda r: r.get("event") == "flipping", 40, "a last start")
            s.stop_program()
            assert_settings_layout(self, s.read_settings(), server)
            # Half-written copies of interrupted saves do not pile up in the folder.
            self.assertLessEqual(len(os.listdir(folder)), 2, os.listdir(folder))


class ConfigurationFolder(E2ETest):
    """The configuration folder on a small file system of its own (needs root for mount)."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a file system needs root")

    def run_on_mounted_folder(self, prepare):
        """Starts the program on a tmpfs configuration folder made unwritable by `prepare`; an
        English page then switches the language. Returns (info language, settings text before,
        after)."""
        with Session(settings=settings_text()) as s:
            folder = os.path.dirname(s.settings_path)
            os.makedirs(folder, exist_ok=True)
            options = prepare.get("options", "size=64k")
            subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], check=True)
            try:
                service_page(s, "info", INFO_JS, lang="en")
                before = s.read_settings()
                prepare["then"](folder)
                s.start()
                r = s.wait_report(lambda r: r.get("event") == "info", 40, "desktop_info")
                s.stop_program()
                after = s.read_settings()
                self.assertEqual(s.program_stderr(), b"")
                return r["info"]["lang"], before, after
            finally:
                s.stop_program()
                subprocess.run(["umount", "-l", folder], check=False)

    def test_full_disk_keeps_the_file_and_the_new_value_in_memory(self):
        def fill(folder):
            try:
                with open(os.path.join(folder, "filler"), "wb") as f:
                    while True:
                        f.write(b"x" * 512)
                        f.flush()
            except OSError:
                pass

        lang, before, after = self.run_on_mounted_folder({"options": "size=8k", "then": fill})
        self.assertEqual(lang, "en")
        self.assertEqual(after, before)

    def test_no_free_inode_keeps_the_file(self):
        def exhaust(folder):
            for i in range(1000):
                try:
                    open(os.path.join(folder, f"f{i}"), "w").close()
                except OSError:
                    return

        lang, before, after = self.run_on_mounted_folder({"options": "size=64k,nr_inodes=8",
                                                           "then": exhaust})
        self.assertEqual(lang, "en")
        # No copy can be made beside it: the file is rewritten in place, whole.
        self.assertIn(after, (before, before.replace('"lang": "fr"', '"lang": "en"')))

    def test_read_only_folder_keeps_the_file(self):
        def read_only(folder):
            subprocess.run(["mount", "-o", "remount,ro", folder], check=True)

        lang, before, after = self.run_on_mounted_folder({"then": read_only})
        self.assertEqual(lang, "en")
        self.assertEqual(after, before)


class ServiceOutage(E2ETest):
    def test_service_going_away_and_coming_back(self):
        with Session(settings=settings_text(autostart_initialized=True)) as s:
            s.start(wait_connexion=True)
            item = s.tray.wait_for_item(30)
            s.stop_demo()
            # The user reloads during the outage: the start page says so and keeps retrying.
            s.tray.click(item, "reload")
            s.wait_text("Quindo est injoignable", 30)
            s.start_demo()
            s.wait_report(lambda r: r.get("event") == "load" and r.get("page") == "connexion", 30,
                          "the login page once the service is back")
            self.assertIsNone(s.program.poll())
            self.assertEqual(s.program_stderr(), b"")


if __name__ == "__main__":
    harness.main()
