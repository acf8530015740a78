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
from launch_server import LaunchServer  # noqa: E402


def log(text):
    print(text, flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--subjects", default="quindo,floor,chromium")
    parser.add_argument("--no-bridge", dest="bridge", action="store_false")
    parser.add_argument("--out", required=True)
    options = parser.parse_args(argv)
    keys = options.subjects.split(",")
    unknown = [k for k in keys if k not in whole_program.SUBJECTS]
    if unknown:
        parser.error(f"unknown subjects: {', '.join(unknown)}")

    result = {"rounds": options.rounds, "subjects": keys,
              "window_seconds": whole_program.WINDOW_SECONDS,
              "settle_seconds": whole_program.SETTLE_SECONDS,
              "hidden_watch_seconds": whole_program.HIDDEN_WATCH_SECONDS}
    with Session(demo=False) as session:
        server = LaunchServer()
        xmarks = whole_program.XMarks(session.env())
        try:
            log(f"whole program: {options.rounds} rounds of {', '.join(keys)} "
                "(cold, warm, hidden starts)")
            result["whole"] = whole_program.run_rounds(session, server, xmarks, keys,
                                                       options.rounds, log=log)
        finally:
            xmarks.close()
            server.stop()
        if options.bridge:
            log("bridge: 1,000 sequential round trips each")
            result["bridge"] = bridge.run(session)
    with open(options.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
