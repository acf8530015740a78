#!/usr/bin/python3
"""Runs the whole-program rounds and the bridge round trips in one isolated session and writes
the raw figures as JSON."""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import bridge  # noqa: E402
import whole_program  # noqa: E402
from harness import Session  # noqa: E402


def log(text):
    print(text, flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of idle CPU measured")
    parser.add_argument("--cpu-rounds", type=int, default=None,
                        help="rounds that also measure idle CPU (default: all)")
    parser.add_argument("--subjects", default="quindo,floor,chromium")
    parser.add_argument("--no-bridge", dest="bridge", action="store_false")
    parser.add_argument("--out", required=True)
    options = parser.parse_args(argv)
    keys = options.subjects.split(",")
    unknown = [k for k in keys if k not in whole_program.SUBJECTS]
    if unknown:
        parser.error(f"unknown subjects: {', '.join(unknown)}")

    result = {"rounds": options.rounds, "idle_seconds": options.idle, "subjects": keys,
              "cpu_rounds": sorted(whole_program.cpu_round_numbers(
                  options.rounds, options.rounds if options.cpu_rounds is None else options.cpu_rounds))}
    with Session() as session:
        log(f"whole program: {options.rounds} rounds of {', '.join(keys)}")
        result["whole"] = whole_program.run_rounds(session, keys, options.rounds,
                                                   idle=options.idle,
                                                   cpu_rounds=options.cpu_rounds, log=log)
        if options.bridge:
            log("bridge: 1,000 sequential round trips each")
            result["bridge"] = bridge.run(session)
    with open(options.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
