#!/usr/bin/python3
"""Time from the server's return to the service page loaded again, on the real program: the
server (a relay in front of the demo service) stops, the service page navigates, the window shows
the start page's offline view; the server comes back when that view's countdown shows 6 (or 10,
as the view opens); with the resume signal, a fake logind then sends PrepareForSleep(false). Prints the medians; passes or fails
on nothing.

Run as root in a network namespace of its own (it uses localhost:8090 and 8091), e.g.
`unshare --mount --net bash -c 'ip link set lo up && bench/reach_recovery.py [rounds]'`.
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import test_reach  # noqa: E402
from harness import DEMO_PORT, wait_for  # noqa: E402
from relay import Relay  # noqa: E402
from system_bus import SystemBus  # noqa: E402


def one(s, proxy, sysbus, resume, at=6):
    count = len(test_reach.loads(s))
    test_reach.arm(s)
    proxy.down()
    s.wait_text("Quindo est injoignable", 40)
    wait_for(lambda: (test_reach.countdown(s) or 0) == at, 40, f"the countdown at {at}",
             interval=0.05)
    proxy.up()
    back = time.time()
    if resume:
        sysbus.prepare_for_sleep(False)
    loaded = test_reach.wait_loads(s, count + 1, 60)[-1]
    return loaded["serverTime"] - back


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    figures = {"countdown only, back at 6": [], "with the resume signal, back at 6": [],
               "countdown only, back at 10 (as the offline view opens)": []}
    with test_reach.reach_session(f"{test_reach.RELAY}/t/reach") as s:
        test_reach.write_service(s)
        sysbus = SystemBus(s.root, s._base_env())
        s.extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = sysbus.address
        proxy = Relay(test_reach.RELAY_PORT, DEMO_PORT)
        proxy.up()
        try:
            s.start()
            test_reach.wait_loads(s, 1, 60)
            for _ in range(rounds):
                figures["countdown only, back at 6"].append(one(s, proxy, sysbus, False))
                figures["with the resume signal, back at 6"].append(one(s, proxy, sysbus, True))
                figures["countdown only, back at 10 (as the offline view opens)"].append(
                    one(s, proxy, sysbus, False, at=10))
        finally:
            proxy.close()
            s.stop_program()
            sysbus.close()
    print("| server back (countdown shown) to service page loaded | median (s) | min–max (s) "
          "| rounds |")
    print("|---|---|---|---|")
    for name, values in figures.items():
        print(f"| {name} | {statistics.median(values):.2f} | {min(values):.2f}–{max(values):.2f} "
              f"| {len(values)} |")


if __name__ == "__main__":
    main()
