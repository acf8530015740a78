"""End-to-end harness: runs the real program under Xvfb with a private session bus, an isolated
HOME and XDG folders, and the demo service on localhost:8090.

On the private bus the harness owns org.freedesktop.Notifications (recording every notification)
and, when asked, org.kde.StatusNotifierWatcher (tests/e2e/tray_host.py). Outside links are
recorded by a desktop entry registered as the default handler of https, http, tel and mailto in
the isolated XDG folders, so the program's real opener path runs.
"""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.environ.get("QUINDO_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
PROGRAM = os.environ.get("QUINDO_BIN") or os.path.join(REPO, "build", "quindo")
PROGRAM_LIBRARY = "libquindo-program.so"  # beside the launcher, which loads it


def copy_program(folder, name="quindo"):
    """A copy of the program (its launcher and, beside it, its library) in `folder`; returns the
    launcher's path."""
    program = os.path.join(folder, name)
    shutil.copy2(PROGRAM, program)
    shutil.copy2(os.path.join(os.path.dirname(PROGRAM), PROGRAM_LIBRARY), folder)
    return program
DEMO_PORT = 8090
DEMO = f"http://localhost:{DEMO_PORT}"
SETTINGS_KEYS = ("server", "autostart_initialized", "close_notice_shown", "lang", "editor")

sys.path.insert(0, HERE)

from tray_host import TrayHost  # noqa: E402


def settings_text(server="http://localhost:8090", autostart_initialized=False,
                  close_notice_shown=False, lang="", editor=""):
    """The settings file exactly as the program writes it."""
    def text(value):
        return json.dumps(value, ensure_ascii=False)
    return ("{\n"
            f'  "server": {text(server)},\n'
            f'  "autostart_initialized": {"true" if autostart_initialized else "false"},\n'
            f'  "close_notice_shown": {"true" if close_notice_shown else "false"},\n'
            f'  "lang": {text(lang)},\n'
            f'  "editor": {text(editor)}\n'
            "}")


LAST_SESSION = None


def engine_abort_pids(pids):
    """Those of `pids` the kernel logged as ended by a breakpoint trap: the web engine's abort
    (g_error) when an auxiliary process it launches dies before reporting."""
    try:
        log = subprocess.run(["dmesg"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return []
    return [p for p in pids if f"quindo[{p}] trap int3" in log]


def retry_after_engine_abort(test):
    """Runs a test once more when it failed and the program died meanwhile of the web engine's
    known abort (an auxiliary process dying while launched, more likely on a loaded machine).
    The program came back by itself, but the scenario's page ran twice; other failures, and
    crashes of any other kind, still fail."""
    def run(self, *args, **kwargs):
        try:
            return test(self, *args, **kwargs)
        except Exception:
            aborted = engine_abort_pids(LAST_SESSION.program_pids) if LAST_SESSION else []
            if not aborted:
                raise
            print(f"\n  the engine aborted the program ({aborted}); running the test again", end=" ")
            return test(self, *args, **kwargs)
    run.__name__ = test.__name__
    run.__doc__ = test.__doc__
    return run


def retry_tests_after_engine_abort(cls):
    """retry_after_engine_abort for every test of a TestCase class."""
    for name in dir(cls):
        if name.startswith("test"):
            setattr(cls, name, retry_after_engine_abort(getattr(cls, name)))
    return cls


def wait_for(predicate, timeout=20.0, what="condition", interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def stop_processes(processes):
    """Ends helper processes, last started first: politely, then for good."""
    for p in reversed(processes):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(5)
        if p.stdout:
            p.stdout.close()


def start_sound_server(session, module):
    """A private pulseaudio for the session with one null device (`module`, with its arguments),
    so that the engine finds a microphone or a sink without touching the machine's sound."""
    program = shutil.which("pulseaudio")
    assert program, "the Debian package pulseaudio is needed for the sound tests"
    server = subprocess.Popen([program, "-n", "--daemonize=no", "--exit-idle-time=-1",
                               "--use-pid-file=no", "-L", "module-native-protocol-unix",
                               "-L", module],
                              env=session.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    session.processes.append(server)
    socket = os.path.join(session.runtime, "pulse", "native")
    wait_for(lambda: os.path.exists(socket), 15, "the sound server")


class Session:
    """One isolated desktop session for the program. Use as a context manager."""

    def __init__(self, settings=None, language=None, watcher=True, demo=True, env=None,
                 notifications_answer=True, body_markup=False, item_signals=False):
        self.settings = settings
        self.language = language
        self.want_watcher = watcher
        self.want_demo = demo
        self.extra_env = env or {}
        self.notifications_answer = notifications_answer
        self.body_markup = body_markup
        self.item_signals = item_signals  # record the tray item's change signals
        self.program = None
        self._program_output_read = True
        self._program_err = b""
        self.processes = []
        self.tray = None
        self.program_pids = []  # every program process the supervisor started, in order

    # Set-up and tear-down.

    def __enter__(self):
        global LAST_SESSION
        LAST_SESSION = self
        # One session at a time on this machine: they share the demo service's port.
        self._lock = open("/tmp/quindo-e2e.lock", "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        self.root = tempfile.mkdtemp(prefix="quindo-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        self.runtime = os.path.join(self.root, "runtime")
        self.downloads = os.path.join(self.home, "Téléchargements")
        self.pages = os.path.join(self.root, "pages")
        for d in (self.home, self.config, self.data, self.cache, self.runtime, self.downloads,
                  self.pages):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{self.downloads}"\n')
        self.settings_path = os.path.join(self.config, "com.velmora.quindo", "settings.json")
        if self.settings is not None:
            os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
            with open(self.settings_path, "w", encoding="utf-8") as f:
                f.write(self.settings)
        self._install_opener_recorder()
        try:
            self._start_display()
            self._start_bus()
            if self.want_demo:
                self.start_demo()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.stop_program()
        stop_processes(self.processes)
        if getattr(self, "bus", None) is not None:
            try:
                self.bus.close()
            except Exception:
                pass
        shutil.rmtree(self.root, ignore_errors=True)
        self._lock.close()
        return False

    def _start_display(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x900x24",
                                 "-nolisten", "tcp"], pass_fds=(w,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.processes.append(xvfb)
        with os.fdopen(r) as f:
            number = f.readline().strip()

        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def _start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=self._base_env())
        self.processes.append(bus)
        self.bus_address = bus.stdout.readline().strip()
        # Blocking calls only: the services that answer or listen run in their own process.
        self.bus = dbus.bus.BusConnection(self.bus_address)
        self.events_path = os.path.join(self.root, "bus-events.jsonl")
        self.start_services(watcher=self.want_watcher)

    def start_services(self, watcher=True):
        """(Re)starts the notification daemon, the tray watcher (optional) and the badge listener."""
        args = ["/usr/bin/python3", os.path.join(HERE, "bus_services.py"), self.events_path]
        if not watcher:
            args.append("--no-watcher")
        if not self.notifications_answer:
            args.append("--silent-notifications")
        if self.body_markup:
            args.append("--body-markup")
        if self.item_signals:
            args.append("--item-signals")
        before = len([e for e in self.events() if e["kind"] == "ready"])
        services = subprocess.Popen(args, env=self._base_env(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.processes.append(services)
        self.services = services
        wait_for(lambda: len([e for e in self.events() if e["kind"] == "ready"]) > before, 15,
                 "the test bus services")
        self.tray = TrayClient(self) if watcher else None

    def stop_services(self):
        if self.services.poll() is None:
            self.services.terminate()
            self.services.wait(5)

    def events(self, kind=None):
        try:
            with open(self.events_path, encoding="utf-8") as f:
                events = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [e for e in events if kind is None or e["kind"] == kind]

    def start_demo(self):
        demo = subprocess.Popen(["/usr/bin/python3", os.path.join(REPO, "dev", "demo_service.py"),
                                 "--port", str(DEMO_PORT), "--pages", self.pages],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(demo)
        self.demo = demo
        wait_for(lambda: self._demo_up(), 15, "the demo service")

    def stop_demo(self):
        if self.demo and self.demo.poll() is None:
            self.demo.terminate()
            self.demo.wait(5)

    def _demo_up(self):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{DEMO_PORT}/reports", timeout=1).read()
            return True
        except Exception:
            return False

    def _install_opener_recorder(self):
        self.opened_log = os.path.join(self.root, "opened.txt")
        recorder = os.path.join(self.root, "record-open")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_log}"\n')
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps, exist_ok=True)
        schemes = ["https", "http", "tel", "mailto"]
        with open(os.path.join(apps, "quindo-test-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nNoDisplay=true\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for s in schemes:
                f.write(f"x-scheme-handler/{s}=quindo-test-recorder.desktop\n")

    def _base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_DIRS": f"{self.data}:/usr/local/share:/usr/share",
            "LANG": "C.UTF-8",
        }
        if getattr(self, "display", None):
            env["DISPLAY"] = self.display
        if getattr(self, "bus_address", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def env(self):
        env = self._base_env()
        env["GDK_BACKEND"] = "x11"
        if self.language:
            env["LANGUAGE"] = self.language
        env.update(self.extra_env)
        return env

    # The program.

    def start(self, *args, wait_connexion=False, timeout=40, no_network=False, hosts=None):
        """Starts the program. no_network runs it in a network namespace of its own, with no
        interface up, for tests whose server address is not on this machine. hosts (names) runs
        it in a mount namespace of its own whose /etc/hosts names them all 127.0.0.1, for pages of
        several sites on this machine."""
        self.stop_program()
        self._program_output_read = False
        prefix = ["unshare", "--net", "--"] if no_network else []
        if hosts:
            hosts_path = os.path.join(self.root, "hosts")
            with open(hosts_path, "w") as f:
                f.write("127.0.0.1 localhost " + " ".join(hosts) + "\n::1 localhost\n")
            prefix = ["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                      'mount --bind "$0" /etc/hosts && exec "$@"', hosts_path]
        self.program = subprocess.Popen([*prefix, PROGRAM, *args], env=self.env(),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        threading.Thread(target=self._record_program_pids, args=(self.program,),
                         daemon=True).start()
        if wait_connexion:
            self.wait_report(lambda r: r.get("event") == "load" and r.get("page") == "connexion",
                             timeout, "the login page to load in the window")
        return self.program

    def run_second(self, *args, timeout=20):
        """Runs a second launch to its end; returns (status, stdout, stderr)."""
        p = subprocess.run([PROGRAM, *args], env=self.env(), capture_output=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr

    def stop_program(self):
        if self.program and self.program.poll() is None:
            self.program.terminate()
            try:
                self.program.wait(10)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait(5)
        if self.program and not self._program_output_read:
            self._program_output_read = True
            self._program_err = self.program.stderr.read()
            self.program.stdout.close()
            self.program.stderr.close()

    def _record_program_pids(self, program):
        while program.poll() is None:
            pid = self.program_pid(program)
            if pid and pid not in self.program_pids:
                self.program_pids.append(pid)
            time.sleep(0.05)

    def program_pid(self, program=None):
        """The program process itself: the one child of the supervising parent that start() ran."""
        program = program or self.program
        if not program:
            return None
        try:
            with open(f"/proc/{program.pid}/task/{program.pid}/children") as f:
                children = f.read().split()
        except OSError:
            return None
        return int(children[0]) if children else None

    def program_stderr(self):
        self.stop_program()
        return self._program_err if self.program else b""

    # The demo service.

    def _demo(self, path, data=None):
        req = urllib.request.Request(f"http://127.0.0.1:{DEMO_PORT}{path}",
                                     data=None if data is None else json.dumps(data).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            body = r.read()
        return json.loads(body) if body else None

    def reports(self):
        return self._demo("/reports")

    def reset_reports(self):
        self._demo("/reset", {})

    def push(self, event):
        return self._demo("/push", event)

    def wait_report(self, predicate, timeout=20.0, what="a report from the page"):
        def find():
            for r in self.reports():
                if predicate(r):
                    return r
            return None
        return wait_for(find, timeout, what)

    def write_page(self, name, text):
        with open(os.path.join(self.pages, name), "w", encoding="utf-8") as f:
            f.write(text)
        return f"{DEMO}/t/{name}"

    # What the program did.

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def read_settings(self):
        with open(self.settings_path, "rb") as f:
            return f.read().decode("utf-8")

    def shown(self):
        """Notifications the daemon was asked to show, in order."""
        return self.events("notify")

    def badges(self):
        return [(e["app"], e["properties"]) for e in self.events("badge")]

    def click_notification(self, notification_id, token=""):
        """Clicks a shown notification as the desktop shell would (ActivationToken when a token is
        given, then ActionInvoked with the default action)."""
        daemon = self.bus.get_object("org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications")
        daemon.Click(dbus.UInt32(notification_id), token, dbus_interface="org.quindo.Test")

    # The screen.

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True,
                              timeout=20).stdout

    def window_ids(self, only_visible=True):
        args = ["search"] + (["--onlyvisible"] if only_visible else []) + ["--name", "^Quindo$"]
        return self.xdotool(*args).split()

    def focus_window(self):
        ids = wait_for(lambda: self.window_ids(), 15, "the Quindo window")
        self.xdotool("windowfocus", "--sync", ids[0])
        return ids[0]

    def keys(self, *keys):
        self.focus_window()
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text):
        self.focus_window()
        self.xdotool("type", "--delay", "20", text)

    def visible_text(self):
        """The page's visible text, copied as a user would (select all, copy)."""
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=self.env(),
                       timeout=10)
        self.keys("ctrl+a")
        self.keys("ctrl+c")
        time.sleep(0.3)
        p = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env(),
                           capture_output=True, timeout=10)
        return p.stdout.decode("utf-8", "replace")

    def wait_text(self, needle, timeout=20.0):
        return wait_for(lambda: needle in self.visible_text(), timeout, f"the text {needle!r}",
                        interval=0.5)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True,
                       timeout=30)
        return path


class TrayClient(TrayHost):
    """The tray queries of TrayHost over the session's blocking connection; registrations come from
    the services process."""

    def __init__(self, session):  # pylint: disable=super-init-not-called
        self.session = session
        self.bus = session.bus

    def items(self):
        return [e["item"] for e in self.session.events("item")]

    def badges(self):
        return self.session.badges()

    def item_signals(self, name):
        """How many times the tray item sent its change signal `name` (with item_signals=True)."""
        return sum(1 for e in self.session.events("item-signal") if e["name"] == name)

    def close(self):
        pass


class E2ETest(unittest.TestCase):
    """Base class: skips with a reason when the program has not been built."""

    @classmethod
    def setUpClass(cls):
        if not os.access(PROGRAM, os.X_OK):
            raise unittest.SkipTest(f"{PROGRAM} is not built")


def main():
    unittest.main(verbosity=2)
