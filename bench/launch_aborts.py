#!/usr/bin/python3
"""How often the web engine aborts the program while it launches a helper process, and how many
helpers the program makes it launch. Runs the real program (unsupervised, so that its death is
seen) under the end-to-end harness N times and prints one line per run and a summary:

    /work/wt/isolate /usr/bin/python3 bench/launch_aborts.py --mode start --runs 30 --load 2
    modes: start   start, load the service page
           net     the same with the network changing under it (a dummy link flapping, the
                   default route removed and re-added; needs root, in a network namespace)
           nav     the service page goes back and forth between two origins (a new web process
                   and its D-Bus proxy each time the engine does not reuse one)
    --load N       N busy loops beside the program, as on a loaded machine

WebKitGTK 2.50 aborts its UI process (SIGTRAP) when a helper it launches (the sandbox launcher of
a web process or of the web process's D-Bus proxy) dies before reporting; a death counted here by
SIGTRAP is that abort.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import harness  # noqa: E402
from harness import DEMO, Session, settings_text  # noqa: E402

EDITOR = "http://127.0.0.1:8090"  # another origin beside a localhost server

NAV_JS = """
(async () => {
  const other = location.origin.includes('localhost') ? '%s' : '%s';
  const n = Number(new URLSearchParams(location.search).get('n') || 0);
  await fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                         body: JSON.stringify({event: 'nav', n})});
  if (n < %d) setTimeout(() => { location.href = other + '/t/nav/connexion?n=' + (n + 1); }, 300);
})();
"""


def helpers(root):
    """Command names of every live descendant of `root`."""
    found = {}
    pending = [root]
    while pending:
        pid = pending.pop()
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/children") as f:
                    for child in f.read().split():
                        with open(f"/proc/{child}/comm") as c:
                            found[int(child)] = c.read().strip()
                        pending.append(int(child))
        except OSError:
            pass
    return found


def run_ip(*commands):
    for command in commands:
        subprocess.run(["ip", *command.split()], capture_output=True)


def flap_network(stop):
    run_ip("link add quindo0 type dummy", "addr add 10.77.0.2/24 dev quindo0",
           "link set quindo0 up", "route add default via 10.77.0.1")
    while not stop.wait(0.4):
        run_ip("link set quindo0 down", "link set quindo0 up", "route add default via 10.77.0.1",
               "route del default", "route add default via 10.77.0.1")
    run_ip("link del quindo0")


def one_run(args):
    with Session(settings=None, env={"QUINDO_SUPERVISED": "1"}) as s:
        server = DEMO
        if args.mode == "nav":
            os.makedirs(os.path.join(s.pages, "nav"), exist_ok=True)
            s.write_page("nav.js", NAV_JS % (EDITOR, DEMO, args.hops))
            s.write_page("nav/connexion", '<!doctype html><html lang="fr"><head><meta '
                         'charset="utf-8"></head><body><script src="/t/nav.js"></script></body>'
                         '</html>')
            server = f"{DEMO}/t/nav"
        os.makedirs(os.path.dirname(s.settings_path), exist_ok=True)
        with open(s.settings_path, "w", encoding="utf-8") as f:
            f.write(settings_text(server=server, autostart_initialized=True, lang="fr",
                                  editor=EDITOR))
        stop = threading.Event()
        flapper = None
        if args.mode == "net":
            flapper = threading.Thread(target=flap_network, args=(stop,))
            flapper.start()
        seen = {}
        started = time.monotonic()
        program = s.start()
        while time.monotonic() - started < args.seconds and program.poll() is None:
            seen.update(helpers(program.pid))
            time.sleep(0.02)
        stop.set()
        if flapper:
            flapper.join()
        status = program.poll()
        kinds = {}
        for name in seen.values():
            kinds[name] = kinds.get(name, 0) + 1
        return {"status": status, "launched": kinds}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--mode", choices=["start", "net", "nav"], default="start")
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=12)
    parser.add_argument("--hops", type=int, default=10)
    args = parser.parse_args()
    if not os.access(harness.PROGRAM, os.X_OK):
        sys.exit(f"{harness.PROGRAM} is not built")
    burners = [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"])
               for _ in range(args.load)]
    results = []
    try:
        for run in range(args.runs):
            results.append(one_run(args))
            print(json.dumps({"run": run, **results[-1]}), flush=True)
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()
    traps = sum(1 for r in results if r["status"] == -signal.SIGTRAP)
    other = sum(1 for r in results if r["status"] is not None) - traps
    web = sum(r["launched"].get("WebKitWebProces", 0) for r in results)
    proxies = sum(r["launched"].get("xdg-dbus-proxy", 0) for r in results)
    print(f"{args.mode}, load {args.load}: {traps} engine aborts (SIGTRAP) in {len(results)} runs, "
          f"{other} other ends; {web} web processes and {proxies} D-Bus proxies launched")


if __name__ == "__main__":
    main()
