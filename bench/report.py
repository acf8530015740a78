#!/usr/bin/python3
"""Turns the raw figures of one bench run into one table: printed, and written as Markdown with the
machine, the versions and the date."""

import argparse
import json
import os
import statistics
import subprocess
import sys

LABELS = {
    "quindo": "Quindo",
    "quindo-before": "Quindo before the change",
    "floor": "bare window (floor)",
    "floor-gl": "bare window, GL compositing",
    "chromium": "Chromium --app",
}

MICRO = [
    ("BM_UrlParseSerialize", "URL parse + serialise, per URL", "per_item"),
    ("BM_DecideNavigation", "navigation decision", "per_op"),
    ("BM_DecideNavigationWithTrustedOrigins", "navigation decision + trusted origins", "per_op"),
    ("BM_TrustedOrigins", "trusted origins", "per_op"),
    ("BM_TrustedOriginsWithEditor", "trusted origins, with editor", "per_op"),
    ("BM_SaveSettings", "settings save (staged, synced, renamed)", "per_op"),
    ("BM_Translate", "catalogue lookup", "per_op"),
    ("BM_TranslateMissing", "catalogue lookup, missing text", "per_op"),
    ("BM_ChooseDownloadPath", "download name, 100 numbered files exist", "per_op"),
]


def command_output(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return ""


def machine():
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        total_kib = int(f.readline().split()[1])
    gpu = "GPU render node" if any(n.startswith("renderD") for n in _listdir("/dev/dri")) else "no GPU"
    return f"{model}, {os.cpu_count()} cores, {total_kib / 1048576:.1f} GiB RAM, {gpu}, Xvfb"


def _listdir(path):
    try:
        return os.listdir(path)
    except OSError:
        return []


def versions():
    def pkg(name):
        return command_output(["pkg-config", "--modversion", name]) or "?"
    chromium = command_output(["chromium", "--version"]).replace("built on ", "").split(" Debian")[0]
    gxx = command_output(["g++", "--version"]).splitlines()
    return {
        "WebKitGTK": pkg("webkitgtk-6.0"),
        "GTK": pkg("gtk4"),
        "Chromium": chromium.removeprefix("Chromium ") or "?",
        "g++": gxx[0].split()[-1] if gxx else "?",
        "Google Benchmark": command_output(["dpkg-query", "-W", "-f=${Version}", "libbenchmark-dev"]) or "?",
    }


def spread(values, digits=0):
    """median [min–max]"""
    if not values:
        return "n/a"
    fmt = f"{{:.{digits}f}}"
    return (f"{fmt.format(statistics.median(values))} "
            f"[{fmt.format(min(values))}–{fmt.format(max(values))}]")


def ratio(a, b):
    if a is None or b is None:
        return "n/a"
    if not b:
        return "n/a (floor 0)" if a else "1.00x (both 0)"
    return f"{a / b:.2f}x"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def runs(raw, subject, start):
    return [r for r in raw["whole"] if r["subject"] == subject and r["start"] == start]


def whole_tables(raw):
    """The launch table (cold and warm starts), its breakdown, and the hidden starts."""
    keys = [k for k in raw["subjects"] if any(r["subject"] == k for r in raw["whole"])]
    window = raw.get("window_seconds", 10)
    settle = raw.get("settle_seconds", 5)
    rows = [["subject", "start", "launch to page load (ms)", "launch to page loaded and shown (ms)",
             f"USS at +{settle:.0f} s (MiB)",
             f"PSS at +{settle:.0f} s (MiB)", "processes", "CPU to load (ms)",
             f"CPU in the {window:.0f} s after load (ms)", "wake-ups per s", "rounds"]]
    med = {}
    for k in keys:
        for start in ("cold", "warm"):
            rs = runs(raw, k, start)
            if not rs:
                continue
            get = lambda field: [r[field] for r in rs if field in r]  # noqa: E731
            med[(k, start)] = {f: median(get(f)) for f in (
                "launch_ms", "launch_shown_ms", "uss_mib", "pss_mib", "processes", "cpu_to_load_ms",
                "cpu_after_load_ms", "wakeups_per_s")}
            rows.append([LABELS.get(k, k), start, spread(get("launch_ms")),
                         spread(get("launch_shown_ms")), spread(get("uss_mib"), 1),
                         spread(get("pss_mib"), 1), spread(get("processes")),
                         spread(get("cpu_to_load_ms")), spread(get("cpu_after_load_ms")),
                         spread(get("wakeups_per_s"), 1), str(len(rs))])
    for other, label in (("floor", "Quindo / floor"), ("chromium", "Quindo / Chromium"),
                         ("quindo-before", "Quindo / Quindo before the change")):
        for start in ("cold", "warm"):
            q, o = med.get(("quindo", start)), med.get((other, start))
            if not q or not o:
                continue
            rows.append([label, start] + [ratio(q[f], o[f]) for f in (
                "launch_ms", "launch_shown_ms", "uss_mib", "pss_mib", "processes", "cpu_to_load_ms",
                "cpu_after_load_ms", "wakeups_per_s")] + [""])

    steps = [("window_created", "window created"), ("window_mapped", "window mapped"),
             ("first_frame", "first frame drawn"), ("server_checked", "server checked"),
             ("navigation_start", "service page: navigation start"),
             ("page_requested", "service page: request at the server"),
             (None, "service page loaded"), ("page_shown", "service page shown")]
    steps_rows = [["subject", "start"] + [label for _, label in steps]]
    for k in keys:
        for start in ("cold", "warm", "hidden"):
            rs = runs(raw, k, start)
            if not rs:
                continue
            cells = []
            for field, _ in steps:
                values = [r["launch_ms"] for r in rs] if field is None else \
                    [r.get("breakdown", {}).get(field) for r in rs]
                m = median(values)
                cells.append("–" if m is None else f"{m:.0f}")
            steps_rows.append([LABELS.get(k, k), start] + cells)

    hidden_rows = [["subject", "launch to page load (ms)", "CPU to load (ms)", "processes at load",
                    "window mapped", "page shown", "rounds"]]
    for k in keys:
        rs = runs(raw, k, "hidden")
        if not rs:
            continue
        med[(k, "hidden")] = {"launch_ms": median([r["launch_ms"] for r in rs]),
                              "cpu_to_load_ms": median([r["cpu_to_load_ms"] for r in rs])}
        mapped = sum(1 for r in rs if r.get("mapped"))
        shown = sum(1 for r in rs if r.get("shown"))
        hidden_rows.append([LABELS.get(k, k), spread([r["launch_ms"] for r in rs]),
                            spread([r["cpu_to_load_ms"] for r in rs]),
                            spread([r["processes_at_load"] for r in rs]),
                            f"{mapped} of {len(rs)}", f"{shown} of {len(rs)}", str(len(rs))])
    for other, label in (("floor", "Quindo / floor"),
                         ("quindo-before", "Quindo / Quindo before the change")):
        q, f = med.get(("quindo", "hidden")), med.get((other, "hidden"))
        if q and f:
            hidden_rows.append([label, ratio(q["launch_ms"], f["launch_ms"]),
                                ratio(q["cpu_to_load_ms"], f["cpu_to_load_ms"]), "", "", "", ""])
    return rows, steps_rows, hidden_rows, med


def bridge_rows(raw):
    b = raw.get("bridge")
    if not b:
        return None
    rows = [["round trip, 1,000 sequential calls", "p50 (ms)", "p99 (ms)", "mean (ms)"]]
    floor = b["floor"].get("fetch")
    for label, figures in (("Quindo: QuindoDesktop.status()", b["quindo"].get("status")),
                           ("Quindo: __QUINDO__.invoke('desktop_info')", b["quindo"].get("info")),
                           ("floor: fetch to a C++ custom scheme", floor)):
        if figures:
            rows.append([label, f"{figures['p50']:.3f}", f"{figures['p99']:.3f}", f"{figures['mean']:.3f}"])
        else:
            rows.append([label, "failed", "", ""])
    for key, label in (("status", "QuindoDesktop.status() / floor"), ("info", "desktop_info / floor")):
        q = b["quindo"].get(key)
        if q and floor:
            rows.append([label, ratio(q["p50"], floor["p50"]), ratio(q["p99"], floor["p99"]),
                         ratio(q["mean"], floor["mean"])])
    return rows


def duration(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1000:.2f} µs" if ns >= 1000 else f"{ns:.0f} ns"


def micro_rows(micro):
    if not micro:
        return None
    found = {b["name"]: b for b in micro.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"}
    rows = [["micro benchmark", "CPU time", "wall time"]]
    to_ns = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    for name, label, kind in MICRO:
        b = found.get(name)
        if not b:
            rows.append([label, "not built", ""])
            continue
        scale = to_ns[b.get("time_unit", "ns")]
        cpu, wall = b["cpu_time"] * scale, b["real_time"] * scale
        if kind == "per_item" and b.get("items_per_second"):
            per_item = 1e9 / b["items_per_second"]  # computed on CPU time
            wall, cpu = wall * per_item / cpu, per_item
        rows.append([label, duration(cpu), duration(wall)])
    return rows, found


def targets(med, raw, micro_found):
    """The issue's targets, each a ratio within this one run."""
    checks = []
    for start in ("warm", "cold"):
        q, f, c = med.get(("quindo", start)), med.get(("floor", start)), med.get(("chromium", start))
        if q and f:
            # What the user waits for: the page loaded and shown, whichever comes last.
            field = "launch_shown_ms"
            if any(m[field] is None for m in (q, f, c) if m):
                field = "launch_ms"  # figures of a bench that did not watch for the showing
            ok = q[field] <= 1.15 * f[field] and (not c or q[field] < c[field])
            versus = f", {ratio(q[field], c[field])} Chromium" if c else ""
            checks.append((f"launch to the service page's load and showing ≤ 1.15x the floor and "
                           f"below Chromium ({start})", ok,
                           f"{q[field]:.0f} ms: {ratio(q[field], f[field])} the floor{versus}"
                           f"{'' if field == 'launch_shown_ms' else ' (load only: no showing seen)'}"))
            checks.append((f"USS of the tree ≤ 1.1x the floor ({start})",
                           q["uss_mib"] <= 1.1 * f["uss_mib"],
                           f"{q['uss_mib']:.1f} MiB: {ratio(q['uss_mib'], f['uss_mib'])}"))
            checks.append((f"processes ≤ the floor's; the start page is gone by then ({start})",
                           q["processes"] <= f["processes"],
                           f"{q['processes']:.0f} against {f['processes']:.0f}"))
            checks.append((f"CPU in the {raw.get('window_seconds', 10):.0f} s after the load "
                           f"≤ 2x the floor ({start})",
                           q["cpu_after_load_ms"] <= 2 * f["cpu_after_load_ms"],
                           f"{q['cpu_after_load_ms']:.0f} ms against {f['cpu_after_load_ms']:.0f} ms: "
                           f"{ratio(q['cpu_after_load_ms'], f['cpu_after_load_ms'])}"))
    q, f = med.get(("quindo", "hidden")), med.get(("floor", "hidden"))
    if q and f:
        mapped = any(r.get("mapped") for r in raw["whole"] if r["subject"] == "quindo"
                     and r["start"] == "hidden")
        checks.append(("--hidden: page loaded, window never mapped, CPU to load ≤ 1.2x the floor",
                       q["cpu_to_load_ms"] <= 1.2 * f["cpu_to_load_ms"] and not mapped,
                       f"{q['cpu_to_load_ms']:.0f} ms against {f['cpu_to_load_ms']:.0f} ms: "
                       f"{ratio(q['cpu_to_load_ms'], f['cpu_to_load_ms'])}"
                       f"{'; the window was mapped' if mapped else ''}"))
    b = raw.get("bridge", {})
    floor = b.get("floor", {}).get("fetch")
    for key, label in (("status", "QuindoDesktop.status()"), ("info", "desktop_info")):
        q = b.get("quindo", {}).get(key)
        if q and floor:
            checks.append((f"page-to-desktop call, {label}: p50 ≤ 1.1x and p99 ≤ 1.3x the floor's "
                           "custom-scheme fetch",
                           q["p50"] <= 1.1 * floor["p50"] and q["p99"] <= 1.3 * floor["p99"],
                           f"p50 {ratio(q['p50'], floor['p50'])}, p99 {ratio(q['p99'], floor['p99'])}"))
    # What the window's hook pays: the trusted origins are worked out again at each decision.
    nav = (micro_found or {}).get("BM_DecideNavigationWithTrustedOrigins")
    if nav:
        ns = nav["cpu_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[nav.get("time_unit", "ns")]
        checks.append(("navigation decision under 5 µs (with trusted origins)", ns < 5000,
                       f"{ns / 1000:.2f} µs"))
    return [["target", "met", "figure"]] + [[t, "yes" if ok else "NO", v] for t, ok, v in checks]


def text_table(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    line = lambda r: "  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip()
    return "\n".join([line(rows[0]), "  ".join("-" * w for w in widths)] + [line(r) for r in rows[1:]])


def markdown_table(rows):
    out = ["| " + " | ".join(rows[0]) + " |", "|" + "|".join("---" for _ in rows[0]) + "|"]
    out += ["| " + " | ".join(r) + " |" for r in rows[1:]]
    return "\n".join(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--whole", required=True)
    parser.add_argument("--micro")
    parser.add_argument("--soak", help="text printed by the soak run")
    parser.add_argument("--date", required=True)
    parser.add_argument("--elapsed", help="wall time of the whole bench run")
    parser.add_argument("--analysis", help="hand-written notes on this machine's run, appended")
    parser.add_argument("--out", required=True)
    options = parser.parse_args(argv)
    with open(options.whole) as f:
        raw = json.load(f)
    micro = None
    if options.micro and os.path.exists(options.micro):
        with open(options.micro) as f:
            micro = json.load(f)

    whole, steps, hidden, med = whole_tables(raw)
    bridge = bridge_rows(raw)
    micro_part = micro_rows(micro)
    micro_table, micro_found = micro_part if micro_part else (None, {})
    goals = targets(med, raw, micro_found)
    soak = ""
    if options.soak and os.path.exists(options.soak):
        with open(options.soak, encoding="utf-8", errors="replace") as f:
            soak = f.read().strip()

    sections = [("Whole program: median [min–max] over alternating rounds", whole),
                ("Launch breakdown: median ms from spawn", steps),
                ("Start at login (--hidden)", hidden)]
    if bridge:
        sections.append(("Bridge", bridge))
    if micro_table:
        sections.append(("Micro benchmarks", micro_table))
    sections.append(("Targets", goals))

    title = f"Quindo benchmarks, {options.date}"
    header = [f"Machine: {machine()}",
              "Versions: " + ", ".join(f"{k} {v}" for k, v in versions().items())]
    if options.elapsed:
        header.append(f"Bench run time: {options.elapsed}")

    print(title)
    print("\n".join(header))
    for name, rows in sections:
        print(f"\n{name}\n{text_table(rows)}")
    if soak:
        print(f"\nSoak (short run)\n{soak}")

    notes = [
        "One run, subjects alternating round by round (who goes first rotates), medians. The "
        "machine is shared: absolute figures move with the load of others; ratios within the run "
        "are what count.",
        "Every subject loads the same login page (the demo's) from the bench's own loopback server. "
        "Quindo goes through its start page (server check) first, as always; the floor and "
        "Chromium load the login page directly.",
        "Cold: a fresh profile. Warm: the second start on the same profile. Hidden: a third start "
        "on it, without a window (Quindo --hidden; the floor's window is never presented).",
        "Launch to page load: from spawn to the server's receipt of the page's load report. Launch "
        "to page loaded and shown: to the later of that and the page's first showing (its "
        "document.visibilityState 'visible': at its load if it was visible then, else at its "
        "first visibilitychange to visible, by the page's clock, performance.timeOrigin + "
        "performance.now()); a page may load hidden behind the start page and be shown only "
        "later, and this is what the user waits for and what the launch targets judge. "
        "Breakdown: window created, mapped and first drawn as the X server reports them "
        "(bench/x_marks.c); server checked: the reachability check's connection reaching the "
        "server; navigation start: the service page's performance.timeOrigin; request: the "
        "page's GET reaching the server; shown: the page's first showing, as above (never, "
        "'–', for a start without a window; such a start is watched for "
        f"{raw.get('hidden_watch_seconds', 2):.0f} s after its load).",
        f"USS (private pages) and PSS summed over the whole process tree {raw.get('settle_seconds', 5):.0f} s "
        "after the load; processes counted then. CPU: user + system time of the tree, ended "
        "children included, in clock ticks of 10 ms, up to the load and over the "
        f"{raw.get('window_seconds', 10):.0f} s after it; wake-ups: context switches of all the "
        "tree's threads over those seconds.",
        "The floor is bench/bare_shell.cc in its cheapest mode on a machine without GPU (no GL: "
        "cairo window drawing, no compositing), the same choice Quindo makes there.",
        "Bridge pages are served cross-origin isolated so that performance.now() has 20 µs steps.",
    ]
    with open(options.out, "w", encoding="utf-8") as f:
        f.write(f"# {title}\n\n" + "\n".join(f"- {h}" for h in header) + "\n")
        for name, rows in sections:
            f.write(f"\n## {name}\n\n{markdown_table(rows)}\n")
        if soak:
            f.write(f"\n## Soak (short run)\n\n```\n{soak}\n```\n")
        if options.analysis and os.path.exists(options.analysis):
            with open(options.analysis, encoding="utf-8") as notes_file:
                f.write("\n" + notes_file.read().strip() + "\n")
        f.write("\n## How these were measured\n\n" + "\n".join(f"- {n}" for n in notes) + "\n\n"
                "Produced by `make bench` (bench/run); raw figures in build/bench/.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
