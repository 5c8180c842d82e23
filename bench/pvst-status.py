#!/usr/bin/env python3
"""Waits until the status files of stp-hosts (their --status, JSON) show every tree with
the ports' roles and states expected, and prints how long after SINCE that came to hold.

    pvst-status.py SINCE TIMEOUT STABLE TREES FILE=PORT:ROLE:STATE,... ...

SINCE is a wall-clock time (seconds since the epoch). A host's file holds once it has
TREES trees and in each every PORT named has that role and state; the time it came to
hold is the modification time of the first file of the run of files that hold (a host
rewrites its file on every change). Done once every host's file has held for STABLE
seconds on end; prints the seconds from SINCE to the last host's start of holding.
Exit 1 (with what the files last showed) when that is not so within TIMEOUT seconds.
"""
import json
import os
import sys
import time


def expectation(spec):
    want = {}
    for item in spec.split(","):
        port, role, state = item.split(":")
        want[port] = (role, state)
    return want


def mismatch(status, want, trees):
    """None when the status holds, else what first does not."""
    found = status.get("trees", [])
    if len(found) != trees:
        return "%d trees" % len(found)
    for tree in found:
        ports = {p["name"]: p for p in tree["ports"]}
        for name, (role, state) in want.items():
            p = ports.get(name)
            if p is None or (p["role"], p["state"]) != (role, state):
                got = (p["role"], p["state"]) if p else ("absent", "")
                return "tree %s: %s is %s %s" % (tree["instance"], name, *got)
    return None


def main():
    since, timeout, stable = (float(a) for a in sys.argv[1:4])
    trees = int(sys.argv[4])
    hosts = [(f, expectation(spec)) for f, spec in (a.split("=", 1) for a in sys.argv[5:])]
    seen = {f: None for f, _ in hosts}
    holding = {f: None for f, _ in hosts}
    why = {f: "no file" for f, _ in hosts}
    deadline = time.time() + timeout
    while time.time() < deadline:
        for f, want in hosts:
            try:
                mtime = os.stat(f).st_mtime
                if mtime == seen[f]:
                    continue
                with open(f) as text:
                    status = json.load(text)
            except (OSError, ValueError):
                continue
            seen[f] = mtime
            why[f] = mismatch(status, want, trees)
            if why[f]:
                holding[f] = None
            elif holding[f] is None:
                holding[f] = max(mtime, since)
        starts = list(holding.values())
        if None not in starts and time.time() - max(starts) >= stable:
            print("%.3f" % (max(starts) - since))
            return 0
        time.sleep(0.02)
    for f, _ in hosts:
        print("%s: %s" % (f, why[f] or "holds"), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
