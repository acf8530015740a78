#!/usr/bin/python3
"""Soak run: an hour's worth of typical traffic compressed into a few minutes, on the real program
under the end-to-end harness (Xvfb, private bus, demo service). Memory (PSS summed over the program
and its WebKit children) and open file descriptors are sampled throughout; a small Markdown table
goes to stdout.

    /usr/bin/python3 bench/soak.py --minutes 3      (or --seconds N)
"""

import argparse
import glob
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, HERE)

import harness  # noqa: E402
from harness import DEMO, Session, settings_text, wait_for  # noqa: E402
from process_tree import pss_kib, tree  # noqa: E402

# One round of a busy working hour's traffic, then the page navigates to its next round. Every
# few rounds it also downloads a file. The page reports each round to /report.
SOAK_JS = r"""
const round = Number(new URLSearchParams(location.search).get('round') || '0');
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
(async () => {
  const d = window.QuindoDesktop;
  let calls = 0;
  for (let i = 0; i < 20; ++i) {
    await d.notify('Message ' + round + '.' + i, 'Camille : ' + 'le devis est prêt. '.repeat(1 + i % 8));
    await d.badge((round * 20 + i) % 150);
    await d.status(i % 3 ? 'busy' : 'available', i % 3 ? 'En réunion ' + i : '');
    calls += 3;
    if (i % 10 === 0) {
      await d.incomingCall('Appel de ' + (200 + i), 'Poste ' + (200 + i));
      await sleep(20);
      await d.callEnded();
      calls += 2;
    }
  }
  if (round % 5 === 4) {
    const link = document.createElement('a');
    link.href = '/fichiers/rapport.pdf';
    link.download = 'rapport.pdf';
    document.body.appendChild(link);
    link.click();
    await sleep(300);
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'soak', round, calls})});
  location.replace(location.pathname + '?round=' + (round + 1));
})();
"""

SOAK_HTML = ('<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>soak</title></head>'
             '<body><p>soak</p><script src="/t/soak.js"></script></body></html>')


def open_fds(pids):
    total = 0
    for pid in pids:
        try:
            total += len(os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            pass
    return total


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=3.0, help="length of the run (default 3)")
    parser.add_argument("--seconds", type=float, help="length of the run in seconds (wins over --minutes)")
    parser.add_argument("--sample", type=float, default=2.0, help="seconds between samples")
    options = parser.parse_args()
    duration = options.seconds if options.seconds else options.minutes * 60
    if not os.access(harness.PROGRAM, os.X_OK):
        print(f"soak: {harness.PROGRAM} is not built", file=sys.stderr)
        return 1

    with Session(settings=settings_text(server=f"{DEMO}/t/soak", autostart_initialized=True,
                                        close_notice_shown=True, lang="fr")) as s:
        os.makedirs(os.path.join(s.pages, "soak"), exist_ok=True)
        s.write_page("soak.js", SOAK_JS)
        s.write_page("soak/connexion", SOAK_HTML)
        s.start()
        pid = s.program.pid
        # Warm-up: the first rounds load everything that stays loaded (fonts, caches, JIT).
        wait_for(lambda: len([r for r in s.reports() if r.get("event") == "soak"]) >= 3, 90,
                 "the first soak rounds")
        time.sleep(options.sample)
        samples = []
        started = time.monotonic()
        while time.monotonic() - started < duration:
            pids = tree(pid)
            samples.append((time.monotonic() - started, pss_kib(pids), open_fds(pids), len(pids)))
            # Downloads are cleared now and then, as a user would.
            for path in glob.glob(os.path.join(s.downloads, "*")):
                os.remove(path)
            if s.program.poll() is not None:
                break
            time.sleep(options.sample)
        rounds = [r for r in s.reports() if r.get("event") == "soak"]
        notifications = len(s.shown())
        badges = len(s.badges())
        alive = s.program.poll() is None
        stderr = s.program_stderr() if not alive else b""

    if not samples:
        print("soak: no sample taken", file=sys.stderr)
        return 1
    # Start and end are medians of the first and last few samples, so one busy moment does not
    # decide the figure.
    def settled(values):
        values = sorted(values)
        return values[len(values) // 2]

    k = max(1, min(5, len(samples) // 4))
    pss_start = settled([x[1] for x in samples[:k]])
    pss_end = settled([x[1] for x in samples[-k:]])
    fds_start = settled([x[2] for x in samples[:k]])
    fds_end = settled([x[2] for x in samples[-k:]])
    calls = sum(r.get("calls", 0) for r in rounds)
    print(f"Soak: {samples[-1][0]:.0f} s of compressed traffic after warm-up; {len(rounds)} page "
          f"rounds (navigations), {calls} desktop calls, {notifications} notifications, "
          f"{badges} badge updates, {len(rounds) // 5} downloads; program "
          f"{'still running' if alive else 'ENDED'}.")
    print()
    print("| Measure | Start | End | Peak | Change |")
    print("|---|---|---|---|---|")
    print(f"| PSS, program + WebKit children | {mib(pss_start)} | {mib(pss_end)} | "
          f"{mib(max(x[1] for x in samples))} | {100.0 * (pss_end - pss_start) / pss_start:+.1f} % |")
    print(f"| Open file descriptors | {fds_start} | {fds_end} | {max(x[2] for x in samples)} | "
          f"{fds_end - fds_start:+d} |")
    print(f"| Processes in the tree | {samples[0][3]} | {samples[-1][3]} | "
          f"{max(x[3] for x in samples)} | {samples[-1][3] - samples[0][3]:+d} |")
    if stderr:
        print(f"\nThe program wrote to stderr: {stderr[:200]!r}")
    return 0 if alive else 1


if __name__ == "__main__":
    sys.exit(main())
