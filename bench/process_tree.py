"""Memory and CPU of a whole process tree, read from /proc."""

import glob
import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def children(pid):
    found = []
    for path in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(path) as f:
                found.extend(int(p) for p in f.read().split())
        except OSError:
            pass  # the task ended while we looked
    return found


def tree(root):
    """The root and all its descendants still alive."""
    seen, queue = [], [root]
    while queue:
        pid = queue.pop()
        if pid in seen or not os.path.exists(f"/proc/{pid}"):
            continue
        seen.append(pid)
        queue.extend(children(pid))
    return seen


def pss_kib(pids):
    """Sum of the proportional set sizes: shared pages are counted once across the tree."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def uss_kib(pids):
    """Sum of the private pages of each process: what ending the tree would give back, steady
    whatever else on the machine shares the same libraries."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(("Private_Clean:", "Private_Dirty:", "Private_Hugetlb:")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def reaped_ticks(pid):
    """CPU of the root's children that already ended and were waited for."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return 0
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[13]) + int(fields[14])


def tree_ticks(root):
    """All the CPU the tree has used so far, ended children included."""
    return sum(cpu_ticks(tree(root)).values()) + reaped_ticks(root)


def cpu_ticks(pids):
    """{(pid, start time): user + system ticks}; the start time tells a reused pid apart."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields follow the last ')'.
        fields = text[text.rindex(")") + 2:].split()
        utime, stime, start = int(fields[11]), int(fields[12]), int(fields[19])
        ticks[(pid, start)] = utime + stime
    return ticks


def context_switches(pids):
    """{(pid, tid): switches} over every thread: each wake-up of a sleeping thread is one."""
    counts = {}
    for pid in pids:
        for status in glob.glob(f"/proc/{pid}/task/*/status"):
            total = 0
            try:
                with open(status) as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                            total += int(line.split()[1])
            except OSError:
                continue
            counts[(pid, status.split("/")[4])] = total
    return counts


def wakeups_between(before, after):
    return sum(n - before.get(key, 0) for key, n in after.items())


def ticks_to_ms(ticks):
    return ticks * 1000.0 / CLOCK_TICKS


def cpu_between(before, after):
    """CPU ms spent between two samples by the processes alive at the second one."""
    return ticks_to_ms(sum(t - before.get(key, 0) for key, t in after.items()))


def names(pids):
    out = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            out.append("?")
    return out
