"""The program comes back by itself after a death by a fault, with its window as it was, at most
three times in five minutes; a tray quit, a stop request and a startup failure are final. Deaths
leave a record in the journal (a fake journal socket, when the test may mount one)."""

import ctypes
import os
import signal
import socket
import statistics
import subprocess
import threading
import time
import unittest

import harness
from harness import E2ETest, Session, settings_text, wait_for
from test_desktop_life import send_close_request

JOURNAL_DIR = "/run/systemd/journal"
CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE = 0x4000, 1 << 18


class FakeJournal:
    """A datagram socket where the journal's would be, in a mount namespace of this test process
    (so the machine's /run is untouched). Needs root; `available` says whether it could be set up.
    Must be made before any thread starts."""

    def __init__(self):
        self.records = []
        self.available = False
        if os.geteuid() != 0:
            return
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mount.argtypes = [ctypes.c_char_p] * 3 + [ctypes.c_ulong, ctypes.c_void_p]
        if libc.unshare(CLONE_NEWNS) != 0:
            return
        if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            return
        if libc.mount(b"tmpfs", b"/run", b"tmpfs", 0, None) != 0:
            return
        os.makedirs(JOURNAL_DIR)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(os.path.join(JOURNAL_DIR, "socket"))
        self.lock = threading.Lock()
        threading.Thread(target=self._receive, daemon=True).start()
        self.available = True

    def _receive(self):
        while True:
            data = self.sock.recv(1 << 20)
            record = {}
            rest = data
            while rest:
                line, _, rest = rest.partition(b"\n")
                if b"=" in line:
                    key, _, value = line.partition(b"=")
                    record[key.decode()] = value.decode("utf-8", "replace")
                else:  # KEY\n<64-bit length><value>\n
                    size = int.from_bytes(rest[:8], "little")
                    record[line.decode()] = rest[8:8 + size].decode("utf-8", "replace")
                    rest = rest[8 + size + 1:]
            with self.lock:
                self.records.append(record)

    def ours(self):
        with self.lock:
            return [r for r in self.records if r.get("SYSLOG_IDENTIFIER") == "quindo"]


JOURNAL = None


def arguments(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [a.decode() for a in f.read().split(b"\0")[1:] if a]


def quindo_processes(session):
    """Processes of this session (its private runtime folder in their environment) running the
    program's binary: the supervisor and the program."""
    marker = f"XDG_RUNTIME_DIR={session.runtime}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") != os.path.realpath(harness.PROGRAM):
                    continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
    return found


def registrations(session):
    return session.events("item")


def crash(session, signal_number=signal.SIGSEGV):
    """Kills the program process with a fault signal; returns (old pid, registrations before,
    time of the kill)."""
    pid = wait_for(lambda: session.program_pid(), 20, "the program process")
    before = len(registrations(session))
    at = time.monotonic()
    os.kill(pid, signal_number)
    return pid, before, at


def wait_back(session, old_pid, before, timeout=20):
    """Waits for a new program process whose tray item registered; returns its pid and the
    registration event."""
    item = wait_for(lambda: len(registrations(session)) > before and registrations(session)[-1],
                    timeout, "the tray icon to come back")
    pid = session.program_pid()
    assert pid and pid != old_pid, (pid, old_pid)
    return pid, item


def children(pid):
    found = set()
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                found.update(int(c) for c in f.read().split())
    except OSError:
        pass
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def kill_helpers_while_launching(session, stop):
    """Kills each helper process the engine starts (the sandbox launchers of its D-Bus proxy and
    web process), as soon as it appears: it dies before it reports, the engine's known fault.
    Returns the pids killed, once the program was started again."""
    killed = []
    program = None
    while not stop.is_set():
        pid = session.program_pid()
        if pid != program:
            if killed:
                return killed
            program = pid
        for child in children(pid) if pid else ():
            if child not in killed and comm(child) != "WebKitNetworkPr":
                try:
                    os.kill(child, signal.SIGKILL)
                    killed.append(child)
                except OSError:
                    pass
    return killed


class Supervisor(E2ETest):
    def test_killed_program_comes_back_with_its_window_as_it_was(self):
        back_after = []
        with Session(settings=settings_text(autostart_initialized=True)) as s:
            s.start("--hidden")
            s.tray.wait_for_item(30)
            s.wait_report(lambda r: r.get("event") == "load" and r.get("page") == "connexion", 40)

            # Hidden (started at login): comes back hidden.
            old, before, at = crash(s)
            pid, item = wait_back(s, old, before)
            back_after.append(item["at"] - at)
            self.assertIn("--hidden", arguments(pid))
            s.reset_reports()
            s.wait_report(lambda r: r.get("event") == "load" and r.get("page") == "connexion", 40)
            self.assertEqual(s.window_ids(), [])

            # Shown from the tray: comes back shown, also though it was started hidden.
            s.tray.click(item["item"], "open")
            wait_for(lambda: s.window_ids(), 15, "the window to show")
            time.sleep(0.5)  # the state reaches the supervisor with the window's map
            old, before, at = crash(s)
            pid, item = wait_back(s, old, before)
            back_after.append(item["at"] - at)
            self.assertNotIn("--hidden", arguments(pid))
            wait_for(lambda: s.window_ids(), 15, "the window to come back shown")
            back_after[-1] = max(back_after[-1], time.monotonic() - at)

            # Closed (hidden) by the user: comes back hidden.
            send_close_request(s, wait_for(lambda: s.window_ids(), 15, "the window")[0])
            wait_for(lambda: not s.window_ids(), 10, "the window to hide")
            old, before, at = crash(s, signal.SIGABRT)
            pid, item = wait_back(s, old, before)
            back_after.append(item["at"] - at)
            self.assertIn("--hidden", arguments(pid))

            # Still one instance, one tray icon: the new process owns the name and the item.
            owner = s.bus.get_name_owner("com.velmora.quindo")
            self.assertEqual(s.bus.call_blocking(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", "s", (owner,)), pid)
            self.assertIn(f"-{pid}-", item["item"].split("/")[0])
            self.assertEqual(len(quindo_processes(s)), 2)  # the supervisor and the program
            self.assertEqual(s.program_stderr(), b"")
        print(f"\n  back after a crash (tray icon; window for the shown case): "
              f"{', '.join(f'{t:.2f}' for t in back_after)} s, "
              f"median {statistics.median(back_after):.2f} s", end=" ")
        for t in back_after:
            self.assertLess(t, 5.0)

    def test_four_crashes_in_a_row_back_three_times_then_down(self):
        seen = len(JOURNAL.ours()) if JOURNAL.available else 0
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            s.start("--hidden")
            s.tray.wait_for_item(30)
            for _ in range(3):
                old, before, _ = crash(s)
                wait_back(s, old, before)
            old, before, _ = crash(s)
            self.assertEqual(s.program.wait(20), 128 + signal.SIGSEGV)
            time.sleep(2)
            self.assertEqual(len(registrations(s)), before)
            self.assertEqual(quindo_processes(s), [])
            self.assertEqual(s.program_stderr(), b"")
            if JOURNAL.available:
                deaths = [r for r in JOURNAL.ours()[seen:] if r.get("QUINDO_SIGNAL") == "11"]
                self.assertEqual(len(deaths), 4, JOURNAL.ours())
                self.assertEqual([r["PRIORITY"] for r in deaths], ["2"] * 4)
                self.assertEqual(["pas relancé" in r["MESSAGE"] for r in deaths],
                                 [False, False, False, True])

    @unittest.skipUnless(os.geteuid() == 0, "the fake journal needs root")
    def test_engine_abort_is_recorded_and_followed_by_a_relaunch(self):
        seen = len(JOURNAL.ours())
        with Session(settings=settings_text(autostart_initialized=True)) as s:
            stop = threading.Event()
            killer = threading.Thread(target=kill_helpers_while_launching, args=(s, stop))
            s.start("--hidden")
            first = wait_for(s.program_pid, 20, "the program process")
            killer.start()
            try:
                wait_for(lambda: s.program_pid() not in (None, first), 120,
                         "the program to die of the engine's abort and come back")
            finally:
                stop.set()
                killer.join(10)
            back = s.program_pid()
            wait_for(lambda: any(f"-{back}-" in r["item"] for r in registrations(s)), 30,
                     "the relaunched program's tray icon")
            engine = wait_for(lambda: [r for r in JOURNAL.ours()[seen:] if r.get("PRIORITY") == "3"],
                              10, "the engine's message in the journal")
            # g_error: "Failed to fully launch dbus-proxy" or "readPIDFromPeer: ...".
            self.assertRegex(engine[0]["MESSAGE"], "dbus-proxy|readPIDFromPeer")
            deaths = [r for r in JOURNAL.ours()[seen:] if r.get("QUINDO_SIGNAL")]
            self.assertEqual([r["QUINDO_SIGNAL"] for r in deaths], [str(int(signal.SIGTRAP))])
            self.assertEqual(s.program_stderr(), b"")

    def test_tray_quit_is_final(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            s.start("--hidden")
            item = s.tray.wait_for_item(30)
            before = len(registrations(s))
            s.tray.click(item, "quit")
            self.assertEqual(s.program.wait(10), 0)
            time.sleep(2)
            self.assertEqual(len(registrations(s)), before)
            self.assertEqual(quindo_processes(s), [])

    def test_stop_request_to_the_supervisor_ends_both(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
                s.start("--hidden")
                s.tray.wait_for_item(30)
                child = s.program_pid()
                before = len(registrations(s))
                s.program.send_signal(sig)
                self.assertEqual(s.program.wait(10), -sig)
                wait_for(lambda: not os.path.exists(f"/proc/{child}"), 10, "the program to end")
                time.sleep(2)
                self.assertEqual(len(registrations(s)), before)
                self.assertEqual(quindo_processes(s), [])
                self.assertEqual(s.program_stderr(), b"")

    def test_stop_request_to_the_program_is_final(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            s.start("--hidden")
            s.tray.wait_for_item(30)
            os.kill(s.program_pid(), signal.SIGTERM)
            self.assertEqual(s.program.wait(10), -signal.SIGTERM)
            self.assertEqual(quindo_processes(s), [])

    def test_startup_failure_is_one_line_and_final(self):
        with Session(settings=settings_text(autostart_initialized=True), demo=False) as s:
            s.display = None  # no display for the program
            env = s.env()
            env.pop("DISPLAY", None)
            s.extra_env = {}
            p = subprocess.run([harness.PROGRAM], env=env, capture_output=True, timeout=30)
            self.assertNotEqual(p.returncode, 0)
            self.assertEqual(p.stderr.decode(),
                             "démarrage de Quindo impossible: aucun affichage disponible\n")
            self.assertEqual(quindo_processes(s), [])


if __name__ == "__main__":
    JOURNAL = FakeJournal()
    harness.main()
