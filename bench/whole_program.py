"""Whole-program figures: launch to the service page's load event, PSS of the process tree after
5 s of idle, CPU of the tree over the next 30 s, for Quindo, the bare window and Chromium, in
alternating rounds inside one isolated session (virtual display, private bus, demo service)."""

import os
import shutil
import signal
import subprocess
import time

import process_tree
from harness import DEMO, settings_text, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SERVICE_PAGE = f"{DEMO}/connexion"


def quindo_program():
    return os.environ.get("QUINDO_BIN") or os.path.join(REPO, "build", "quindo")


def bare_shell_program():
    return os.environ.get("BARE_SHELL_BIN") or os.path.join(REPO, "build", "bench", "bare-shell")


class Subject:
    """One program under test: how to start it in a fresh profile."""

    def __init__(self, key, label, command, env=None):
        self.key = key
        self.label = label
        self.command = command  # (profile dir) -> argv
        self.env = env or {}


def quindo_command(profile, server="http://localhost:8090"):
    settings = os.path.join(profile, "config", "com.velmora.quindo", "settings.json")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    with open(settings, "w", encoding="utf-8") as f:
        f.write(settings_text(server=server))
    return [quindo_program()]


def chromium_command(profile, address=SERVICE_PAGE):
    return ["chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", f"--user-data-dir={os.path.join(profile, 'chromium')}",
            f"--app={address}"]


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


def floor_command(profile):
    """The bare window in its cheapest mode for this machine: without a GPU, no GL at all."""
    mode = [] if gpu_available() else ["--software"]
    return [bare_shell_program(), *mode, SERVICE_PAGE]


SUBJECTS = {
    "quindo": Subject("quindo", "Quindo", quindo_command),
    "floor": Subject("floor", "bare window", floor_command),
    "floor-gl": Subject("floor-gl", "bare window, GL compositing",
                        lambda profile: [bare_shell_program(), SERVICE_PAGE]),
    "chromium": Subject("chromium", "Chromium --app", chromium_command),
}


def fresh_profile(session, name):
    """HOME and XDG folders of a first start; the runtime folder stays the session's."""
    profile = os.path.join(session.root, "profiles", name)
    shutil.rmtree(profile, ignore_errors=True)
    for sub in ("home", "config", "data", "cache"):
        os.makedirs(os.path.join(profile, sub))
    env = session.env()
    env.update(HOME=os.path.join(profile, "home"), XDG_CONFIG_HOME=os.path.join(profile, "config"),
               XDG_DATA_HOME=os.path.join(profile, "data"),
               XDG_CACHE_HOME=os.path.join(profile, "cache"))
    return profile, env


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


def is_service_load(report):
    return report.get("event") == "load" and report.get("page") == "connexion"


def run_round(session, subject, number, settle=5.0, idle=30.0):
    """One launch of one subject; returns its figures. idle=0 skips the idle CPU window."""
    profile, env = fresh_profile(session, f"{subject.key}-{number}")
    argv = subject.command(profile)
    env.update(subject.env)
    session.reset_reports()
    spawned = time.time()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=profile)
    try:
        report = session.wait_report(is_service_load, 90, f"{subject.label} to load the page")
        launch_ms = (report["serverTime"] - spawned) * 1000.0
        time.sleep(max(0.0, report["serverTime"] + settle - time.time()))
        pids = process_tree.tree(process.pid)
        pss = process_tree.pss_kib(pids)
        by_process = [(name, process_tree.pss_kib([pid]) / 1024.0)
                      for pid, name in zip(pids, process_tree.names(pids))]
        before = process_tree.cpu_ticks(pids)
        figures = {
            "subject": subject.key,
            "round": number,
            "launch_ms": launch_ms,
            "pss_mib": pss / 1024.0,
            "startup_cpu_ms": process_tree.ticks_to_ms(sum(before.values())),
            "pss_by_process": by_process,
        }
        if idle > 0:
            switches = process_tree.context_switches(pids)
            time.sleep(idle)
            pids = process_tree.tree(process.pid)
            after = process_tree.cpu_ticks(pids)
            wakeups = process_tree.wakeups_between(switches, process_tree.context_switches(pids))
            figures["idle_cpu_ms"] = process_tree.cpu_between(before, after)
            figures["idle_wakeups_per_s"] = wakeups / idle
        return figures
    finally:
        stop(process)
        time.sleep(2.0)  # lets the last one's processes wind down before the next subject


def cpu_round_numbers(rounds, cpu_rounds):
    """Which rounds also hold the idle window: spread evenly, the first and last included."""
    if cpu_rounds >= rounds:
        return set(range(1, rounds + 1))
    if cpu_rounds <= 1:
        return {1} if cpu_rounds == 1 else set()
    step = (rounds - 1) / (cpu_rounds - 1)
    return {1 + round(i * step) for i in range(cpu_rounds)}


def run_rounds(session, keys, rounds, idle=30.0, cpu_rounds=None, log=print):
    """Alternates the subjects over the rounds, rotating who goes first."""
    with_cpu = cpu_round_numbers(rounds, rounds if cpu_rounds is None else cpu_rounds)
    # One launch each first, not counted: the libraries reach the page cache and the session's
    # services their steady state, so round 1 is not penalised for going first.
    for key in keys:
        run_round(session, SUBJECTS[key], 0, settle=0.5, idle=0)
    results = []
    for number in range(1, rounds + 1):
        shift = (number - 1) % len(keys)
        for key in keys[shift:] + keys[:shift]:
            window = idle if number in with_cpu else 0
            figures = run_round(session, SUBJECTS[key], number, idle=window)
            cpu = f"  idle CPU {figures['idle_cpu_ms']:6.0f} ms" if window else ""
            log(f"  round {number} {key:15} launch {figures['launch_ms']:7.0f} ms  "
                f"PSS {figures['pss_mib']:6.1f} MiB{cpu}")
            results.append(figures)
    return results

