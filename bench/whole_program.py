"""Whole-program figures of what a user waits for, for Quindo, the bare window and Chromium, in
alternating rounds inside one isolated session (virtual display, private bus):

- launch: from spawn to the service page's load event, and to the later of its load and its first
  showing (what the user waits for, once the page may load hidden behind the start page), with its
  breakdown (window created, mapped, first drawn; the server check; the service page's navigation
  start and request; shown);
- the tree 5 s after the load: USS and PSS, processes;
- CPU of the tree up to the load, and in the 10 s after it, with its wake-ups;
- cold (first start, fresh profile) and warm (second start on the same profile);
- the login case, `--hidden` (third start on the profile): the page loaded, the window never
  mapped nor the page shown, CPU to that point.

Every subject loads the same login page from the bench's own loopback server."""

import os
import shutil
import signal
import subprocess
import threading
import time

import process_tree
from harness import settings_text

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
WINDOW_SECONDS = 10.0  # CPU after the load
SETTLE_SECONDS = 5.0  # memory after the load
HIDDEN_WATCH_SECONDS = 2.0  # after a hidden start's load, for a window or page shown by mistake


def quindo_program():
    return os.environ.get("QUINDO_BIN") or os.path.join(REPO, "build", "quindo")


def bare_shell_program():
    return os.environ.get("BARE_SHELL_BIN") or os.path.join(REPO, "build", "bench", "bare-shell")


def x_marks_program():
    return os.environ.get("X_MARKS_BIN") or os.path.join(REPO, "build", "bench", "x-marks")


def write_quindo_settings(profile, server):
    settings = os.path.join(profile, "config", "com.velmora.quindo", "settings.json")
    if os.path.exists(settings):
        return  # a warm start keeps what the last run left
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "w", encoding="utf-8") as f:
        f.write(settings_text(server=server))


def quindo_command(profile, server, hidden=False):
    write_quindo_settings(profile, server)
    return [quindo_program()] + (["--hidden"] if hidden else [])


def quindo_before_command(profile, server, hidden=False):
    """Another build of Quindo (QUINDO_BEFORE_BIN), to weigh a change within one run."""
    write_quindo_settings(profile, server)
    return [os.environ["QUINDO_BEFORE_BIN"]] + (["--hidden"] if hidden else [])


def chromium_command(profile, server, hidden=False):
    del hidden  # Chromium has no start without a window that still loads its app
    return ["chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", f"--user-data-dir={os.path.join(profile, 'chromium')}",
            f"--app={server}/connexion"]


def gpu_available():
    """The rule Quindo follows to draw with GL or not (src/platform/web_view_setup.cc)."""
    forced = os.environ.get("LIBGL_ALWAYS_SOFTWARE", "")
    if forced and forced != "0" and forced.lower() != "false":
        return False
    try:
        if any(name.startswith("renderD") for name in os.listdir("/dev/dri")):
            return True
    except OSError:
        pass
    return os.path.exists("/dev/nvidia0")


def floor_command(profile, server, hidden=False):
    """The bare window in its cheapest mode for this machine: without a GPU, no GL at all."""
    del profile
    mode = [] if gpu_available() else ["--software"]
    return [bare_shell_program(), *mode, *(["--hidden"] if hidden else []), f"{server}/connexion"]


def floor_gl_command(profile, server, hidden=False):
    del profile
    return [bare_shell_program(), *(["--hidden"] if hidden else []), f"{server}/connexion"]


class Subject:
    def __init__(self, key, label, command, hidden, checks=False):
        self.key = key
        self.checks = checks  # whether it checks the server before loading its page
        self.label = label
        self.command = command  # (profile dir, server address, hidden) -> argv
        self.hidden = hidden  # whether it has a start without a window


SUBJECTS = {
    "quindo": Subject("quindo", "Quindo", quindo_command, True, checks=True),
    "quindo-before": Subject("quindo-before", "Quindo before the change", quindo_before_command,
                             True, checks=True),
    "floor": Subject("floor", "bare window", floor_command, True),
    "floor-gl": Subject("floor-gl", "bare window, GL compositing", floor_gl_command, True),
    "chromium": Subject("chromium", "Chromium --app", chromium_command, False),
}


class XMarks:
    """Top-level windows created, mapped and first drawn, from bench/x_marks.c."""

    def __init__(self, env):
        self.lock = threading.Lock()
        self.marks = []
        self.process = subprocess.Popen([x_marks_program()], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(10):
            raise RuntimeError("bench/x_marks did not start")

    def _read(self):
        for line in self.process.stdout:
            kind, when, window = line.split()
            if kind == "ready":
                self.ready.set()
                continue
            with self.lock:
                self.marks.append((kind, float(when), window))

    def since(self, start):
        with self.lock:
            return [m for m in self.marks if m[1] >= start]

    def close(self):
        self.process.terminate()
        self.process.wait(5)


def fresh_profile(session, name):
    """HOME and XDG folders of a first start; the runtime folder stays the session's."""
    profile = os.path.join(session.root, "profiles", name)
    shutil.rmtree(profile, ignore_errors=True)
    for sub in ("home", "config", "data", "cache"):
        os.makedirs(os.path.join(profile, sub))
    return profile, profile_env(session, profile)


def profile_env(session, profile):
    env = session.env()
    env.update(HOME=os.path.join(profile, "home"), XDG_CONFIG_HOME=os.path.join(profile, "config"),
               XDG_DATA_HOME=os.path.join(profile, "data"),
               XDG_CACHE_HOME=os.path.join(profile, "cache"))
    return env


def stop(process):
    """Ends the program and whatever it left running."""
    leftovers = process_tree.tree(process.pid)
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)
    deadline = time.monotonic() + 5
    for pid in leftovers[1:]:
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def breakdown(spawned, server, xmarks, checks=True):
    """Milliseconds from spawn to each step that could be seen; None where there was none."""
    def ms(when):
        return None if when is None else (when - spawned) * 1000.0

    seen = xmarks.since(spawned)
    created = next((m for m in seen if m[0] == "create"), None)
    mapped = next((m for m in seen if m[0] == "map"), None)
    frame = None
    if mapped:
        frame = next((m for m in seen if m[0] == "frame" and m[2] == mapped[2]
                      and m[1] >= mapped[1]), None)
    # Chromium too opens connections it never uses; only a start page checks the server.
    probe = server.first("probe") if checks else None
    request = server.first("request")
    timing = server.first("timing")
    navigation = timing[2].get("timeOrigin") / 1000.0 if timing and timing[2].get("timeOrigin") else None
    shown = server.first("shown")
    return {
        "window_created": ms(created[1]) if created else None,
        "window_mapped": ms(mapped[1]) if mapped else None,
        "first_frame": ms(frame[1]) if frame else None,
        "server_checked": ms(probe[1]) if probe else None,
        "navigation_start": ms(navigation),
        "page_requested": ms(request[1]) if request else None,
        "page_shown": ms(shown_at(shown)),
    }


def shown_at(mark):
    """When the page was first shown, by its own clock; by the report's receipt if it had none."""
    if not mark:
        return None
    at = mark[2].get("at")
    return at / 1000.0 if isinstance(at, (int, float)) else mark[1]


def launch(session, server, xmarks, subject, profile, hidden=False, window=WINDOW_SECONDS):
    """One start of one subject on the given profile; returns its figures."""
    env = profile_env(session, profile)
    argv = subject.command(profile, server.address(), hidden)
    server.reset()
    spawned = time.time()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=profile)
    try:
        load = server.wait("load", 90)
        if not load:
            raise AssertionError(f"{subject.label} did not load the page within 90 s")
        loaded = load[1]
        pids = process_tree.tree(process.pid)
        before = process_tree.cpu_ticks(pids)
        reaped_before = process_tree.reaped_ticks(process.pid)
        switches = process_tree.context_switches(pids)
        figures = {
            "launch_ms": (loaded - spawned) * 1000.0,
            "cpu_to_load_ms": process_tree.ticks_to_ms(sum(before.values()) + reaped_before),
            "processes_at_load": len(pids),
        }
        if hidden:
            server.wait("shown", HIDDEN_WATCH_SECONDS)
            figures["mapped"] = any(m[0] == "map" for m in xmarks.since(spawned))
            figures["shown"] = server.first("shown") is not None
            figures["breakdown"] = breakdown(spawned, server, xmarks, subject.checks)
            return figures
        shown = server.wait("shown", 90)
        if not shown:
            raise AssertionError(f"{subject.label} did not show the page within 90 s of its load")
        # The page may be loaded before it is shown, or shown (at its load) a little before the
        # load report reaches the server: the user waits for the later of the two.
        figures["launch_shown_ms"] = (max(loaded, shown_at(shown)) - spawned) * 1000.0
        time.sleep(max(0.0, loaded + SETTLE_SECONDS - time.time()))
        pids = process_tree.tree(process.pid)
        figures["uss_mib"] = process_tree.uss_kib(pids) / 1024.0
        figures["pss_mib"] = process_tree.pss_kib(pids) / 1024.0
        figures["processes"] = len(pids)
        figures["process_names"] = process_tree.names(pids)
        time.sleep(max(0.0, loaded + window - time.time()))
        pids = process_tree.tree(process.pid)
        after = process_tree.cpu_ticks(pids)
        figures["cpu_after_load_ms"] = (process_tree.cpu_between(before, after) + process_tree.ticks_to_ms(
            process_tree.reaped_ticks(process.pid) - reaped_before))
        figures["wakeups_per_s"] = process_tree.wakeups_between(
            switches, process_tree.context_switches(pids)) / window
        figures["breakdown"] = breakdown(spawned, server, xmarks, subject.checks)
        return figures
    finally:
        stop(process)
        time.sleep(2.0)  # lets the last one's processes wind down before the next start


def run_rounds(session, server, xmarks, keys, rounds, log=print):
    """Alternates the subjects over the rounds, rotating who goes first. Each turn of a subject is
    a cold start on a fresh profile, a warm start on the same profile, then (where the subject has
    one) a start without a window on it."""
    # One turn each first, not counted: the libraries reach the page cache and the session's
    # services their steady state, so round 1 is not penalised for going first.
    for key in keys:
        profile, _ = fresh_profile(session, f"{key}-0")
        launch(session, server, xmarks, SUBJECTS[key], profile, window=0.5)
    results = []
    for number in range(1, rounds + 1):
        shift = (number - 1) % len(keys)
        for key in keys[shift:] + keys[:shift]:
            subject = SUBJECTS[key]
            profile, _ = fresh_profile(session, f"{key}-{number}")
            starts = [("cold", False), ("warm", False)] + ([("hidden", True)] if subject.hidden else [])
            for kind, hidden in starts:
                figures = launch(session, server, xmarks, subject, profile, hidden=hidden)
                figures.update(subject=key, round=number, start=kind)
                results.append(figures)
                if hidden:
                    log(f"  round {number} {key:9} {kind:6} launch {figures['launch_ms']:6.0f} ms  "
                        f"CPU to load {figures['cpu_to_load_ms']:5.0f} ms  "
                        f"mapped {'yes' if figures['mapped'] else 'no'}  "
                        f"shown {'yes' if figures['shown'] else 'no'}")
                else:
                    log(f"  round {number} {key:9} {kind:6} launch {figures['launch_ms']:6.0f} ms  "
                        f"shown {figures['launch_shown_ms']:6.0f} ms  USS {figures['uss_mib']:6.1f} MiB  "
                        f"{figures['processes']:2d} processes  "
                        f"CPU after load {figures['cpu_after_load_ms']:4.0f} ms")
                steps = figures.get("breakdown", {})
                log("      " + "  ".join(f"{name.replace('_', ' ')} {value:.0f}"
                                         for name, value in steps.items() if value is not None))
    return results
