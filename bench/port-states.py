#!/usr/bin/env python3
"""Bridge port states over time, for bench/host-convergence.sh.

    port-states.py watch LOG
        Run inside a switch's network namespace: every millisecond reads the carrier and
        the Linux bridge state of the interfaces named e*, and appends each change to LOG
        as "MONOTONIC-SECONDS IFNAME OPERSTATE STATE" (the first line of each interface
        is its state at start). Runs until SIGTERM.

    port-states.py watch-ovs LOG CONTROL-SOCKET BRIDGE
        The same for the ports e* of an Open vSwitch bridge with RSTP: their states are
        asked of ovs-vswitchd (rstp/show on its control socket) every millisecond.

    port-states.py settled AFTER BLOCKED SWITCH=LOG...
        Whether the switches' ports are as a converged tree leaves them: every interface
        that is up forwards, except those named in BLOCKED ("k3:e2,k2:e3" or "-"), which
        are listening or blocking. If so prints "T0 SETTLED": T0 is the first change of
        an interface's carrier after the monotonic time AFTER (the event), SETTLED the
        last change of any state; exit 1 if not settled.
"""
import json
import os
import re
import signal
import socket
import sys
import time

STATES = {0: "disabled", 1: "listening", 2: "learning", 3: "forwarding", 4: "blocking"}


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return "-"


def bridge_state(name):
    state = read("/sys/class/net/%s/brport/state" % name)
    return STATES.get(int(state), state) if state.isdigit() else state


class OvsStates:
    """The RSTP port states of an Open vSwitch bridge, from ovs-vswitchd's JSON-RPC
    control socket (what ovs-appctl rstp/show prints)."""

    def __init__(self, path, bridge):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.bridge = bridge
        self.id = 0
        self.states = {}

    def refresh(self):
        self.id += 1
        self.sock.sendall(json.dumps({"id": self.id, "method": "rstp/show",
                                      "params": [self.bridge]}).encode())
        buf = b""
        while True:
            buf += self.sock.recv(65536)
            try:
                answer, _ = json.JSONDecoder().raw_decode(buf.decode())
                break
            except ValueError:
                continue
        text = answer.get("result") or ""
        self.states = {m.group(1): m.group(2).lower() for m in
                       re.finditer(r"^\s*(e\d+)\s+\S+\s+(\S+)", text, re.M)}

    def __call__(self, name):
        state = self.states.get(name, "disabled")
        return "blocking" if state == "discarding" else state


def watch(log, state_of=bridge_state, before_each=None):
    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    seen = {}
    with open(log, "a", buffering=1) as out:
        while running[0]:
            if before_each:
                before_each()
            names = [n for n in os.listdir("/sys/class/net") if n.startswith("e")]
            for name in names:
                oper = read("/sys/class/net/%s/operstate" % name)
                state = state_of(name)
                if seen.get(name) != (oper, state):
                    seen[name] = (oper, state)
                    out.write("%.6f %s %s %s\n" % (time.monotonic(), name, oper, state))
            time.sleep(0.001)


def settled(after, blocked, logs):
    blocked = set() if blocked == "-" else set(blocked.split(","))
    last = {}
    first_carrier = None
    last_change = None
    for item in logs:
        switch, path = item.split("=", 1)
        previous = {}
        for line in open(path):
            parts = line.split()
            if len(parts) != 4:
                continue  # a line the watcher is still writing
            t, name, oper, state = float(parts[0]), parts[1], parts[2], parts[3]
            key = "%s:%s" % (switch, name)
            if t > after and key in previous:
                if previous[key][0] != oper and first_carrier is None:
                    first_carrier = t
                last_change = t
            previous[key] = (oper, state)
            last[key] = (oper, state)
    for key, (oper, state) in last.items():
        if oper != "up":
            continue
        want_blocked = key in blocked
        if want_blocked and state not in ("listening", "blocking"):
            return 1
        if not want_blocked and state != "forwarding":
            return 1
    if first_carrier is None or last_change is None:
        return 1
    print("%.6f %.6f" % (first_carrier, last_change))
    return 0


def main(argv):
    if argv[:1] == ["watch"] and len(argv) == 2:
        watch(argv[1])
        return 0
    if argv[:1] == ["watch-ovs"] and len(argv) == 4:
        ovs = OvsStates(argv[2], argv[3])
        watch(argv[1], ovs, ovs.refresh)
        return 0
    if argv[:1] == ["settled"] and len(argv) >= 4:
        return settled(float(argv[1]), argv[2], argv[3:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
