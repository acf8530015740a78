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
    if not b:
        return "n/a (floor 0)" if a else "1.00x (both 0)"
    return f"{a / b:.2f}x"


def whole_tables(raw):
    by = {}
    for r in raw["whole"]:
        by.setdefault(r["subject"], []).append(r)
    keys = [k for k in raw["subjects"] if k in by]
    rows = [["subject", "launch to page load (ms)", "PSS of the tree (MiB)",
             f"idle CPU over {raw['idle_seconds']:.0f} s (ms)", "idle wake-ups per s",
             "start-up CPU (ms)", "rounds (idle)"]]

    def values(rs, field):
        return [r[field] for r in rs if field in r]

    med = {}
    for k in keys:
        rs = by[k]
        med[k] = {f: statistics.median(values(rs, f)) if values(rs, f) else 0.0
                  for f in ("launch_ms", "pss_mib", "idle_cpu_ms", "idle_wakeups_per_s",
                            "startup_cpu_ms")}
        rows.append([LABELS.get(k, k), spread(values(rs, "launch_ms")),
                     spread(values(rs, "pss_mib"), 1), spread(values(rs, "idle_cpu_ms")),
                     spread(values(rs, "idle_wakeups_per_s"), 1),
                     spread(values(rs, "startup_cpu_ms")),
                     f"{len(rs)} ({len(values(rs, 'idle_cpu_ms'))})"])
    for other, label in (("floor", "Quindo / floor"), ("chromium", "Quindo / Chromium")):
        if "quindo" in med and other in med:
            q, o = med["quindo"], med[other]
            rows.append([label, ratio(q["launch_ms"], o["launch_ms"]), ratio(q["pss_mib"], o["pss_mib"]),
                         ratio(q["idle_cpu_ms"], o["idle_cpu_ms"]),
                         ratio(q["idle_wakeups_per_s"], o["idle_wakeups_per_s"]),
                         ratio(q["startup_cpu_ms"], o["startup_cpu_ms"]), ""])
    return rows, med


def bridge_rows(raw):
    b = raw.get("bridge")
    if not b:
        return None
    rows = [["round trip, 1,000 sequential calls", "p50 (ms)", "p99 (ms)", "mean (ms)"]]
    for label, figures in (("Quindo: QuindoDesktop.status()", b["quindo"].get("status")),
                           ("Quindo: __QUINDO__.invoke('desktop_info')", b["quindo"].get("info")),
                           ("floor: fetch to a C++ custom scheme", b["floor"].get("fetch"))):
        if figures:
            rows.append([label, f"{figures['p50']:.3f}", f"{figures['p99']:.3f}", f"{figures['mean']:.3f}"])
        else:
            rows.append([label, "failed", "", ""])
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
    checks = []
    q, f, c = med.get("quindo"), med.get("floor"), med.get("chromium")
    if q and f:
        checks.append(("launch within 1.15x of the floor", q["launch_ms"] <= 1.15 * f["launch_ms"],
                       ratio(q["launch_ms"], f["launch_ms"])))
        checks.append(("PSS within 1.15x of the floor", q["pss_mib"] <= 1.15 * f["pss_mib"],
                       ratio(q["pss_mib"], f["pss_mib"])))
        checks.append(("idle CPU no more than the floor's", q["idle_cpu_ms"] <= f["idle_cpu_ms"],
                       f"{q['idle_cpu_ms']:.0f} ms vs {f['idle_cpu_ms']:.0f} ms"))
    if q and c:
        checks.append(("PSS under half of Chromium's", q["pss_mib"] < 0.5 * c["pss_mib"],
                       ratio(q["pss_mib"], c["pss_mib"])))
    b = raw.get("bridge", {}).get("quindo", {})
    for key, label in (("status", "QuindoDesktop"), ("info", "desktop_info")):
        if b.get(key):
            checks.append((f"IPC p50 under 1 ms ({label})", b[key]["p50"] < 1.0, f"{b[key]['p50']:.3f} ms"))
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
    parser.add_argument("--out", required=True)
    options = parser.parse_args(argv)
    with open(options.whole) as f:
        raw = json.load(f)
    micro = None
    if options.micro and os.path.exists(options.micro):
        with open(options.micro) as f:
            micro = json.load(f)

    whole, med = whole_tables(raw)
    bridge = bridge_rows(raw)
    micro_part = micro_rows(micro)
    micro_table, micro_found = micro_part if micro_part else (None, {})
    goals = targets(med, raw, micro_found)
    soak = ""
    if options.soak and os.path.exists(options.soak):
        with open(options.soak, encoding="utf-8", errors="replace") as f:
            soak = f.read().strip()

    sections = [("Whole program: median [min–max] over alternating rounds", whole)]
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
        "Launch: from process spawn to the demo service's receipt of the login page's load report.",
        "PSS: sum of Pss over the whole process tree, 5 s after the load; idle CPU: user + system "
        "time of the tree over the next window (in the rounds counted in brackets), in clock ticks "
        "of 10 ms; idle wake-ups: context switches of all the tree's threads over that window, per "
        "second. Quindo's first update check (30 s after its start) falls inside that window.",
        "Quindo starts with a fresh profile whose server is the demo service and passes through its "
        "start page (server check) before the login page; the floor and Chromium load the login page "
        "directly, each with a fresh profile.",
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
        f.write("\n## How these were measured\n\n" + "\n".join(f"- {n}" for n in notes) + "\n\n"
                "Produced by `make bench` (bench/run); raw figures in build/bench/.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
