#!/usr/bin/env python3
"""What the spanning trees of a network of stp-hosts must come to, computed from their
configuration files alone, and checked against the hosts' status files.

    tree-reference.py WORKDIR LINK... [--show | --expect] [--netns PREFIX] [--hosts NAME,...]

WORKDIR holds one directory per host (NAME/stp.conf, NAME/status.json); each LINK is
"h1:e1-h2:e1", an up link between two configured ports, or "h1:e3-" toward something
that sends no BPDUs, where h1's port is designated. Exit 0 when every host's status (or
only those --hosts names) matches, else 1 with the differences on standard output
(--show prints the expectation first; --expect prints only it, as JSON, and checks
nothing). A port without an up link is disabled, or err-disabled.
With --netns, host NAME runs in namespace PREFIXNAME and the roles are checked against
its Linux bridge too: a port forwards when it is root or designated in one of its trees
(the bridge keeps one state per port), and where the host keeps per-tree rules in
nftables (table bridge stp_host_br0_trees), a tree that does not forward on a port is
blocked there: the CIST in set cistBlocked, an MSTI's VLANs in set blocked.

Each tree is computed on its own: its root is the lowest bridge identifier (priority
plus the tree id as system id, then the address) reachable over the up links; a bridge's
root path cost is its shortest distance to the root, adding the receiving port's cost;
the root port is the one offering the best (root cost, neighbour bridge id, neighbour
port id, own port id). On each link the end offering the better (root cost, bridge id,
port id) is designated; the other end is root, alternate or (both ends on one bridge)
backup. All MSTP hosts are taken to be in one region, where the CIST's cost is internal
and its external root path cost 0.
"""
import heapq
import json
import os
import subprocess
import sys

DEFAULT_COST = 2000  # a veth pair reports 10 Gb/s: 802.1D-2004 Table 17-3


def parse_config(path):
    bridge = {"priority": 32768, "protocol": "rstp"}
    trees = {}  # MSTI -> priority
    instances = set()
    ports = []  # [{"name", "priority", "cost", "trees": {id: {...}}}]
    section = None
    for raw in open(path):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("["):
            words = line.strip("[]").split()
            if words[0] == "port":
                port = next((p for p in ports if p["name"] == words[1]), None)
                if port is None:
                    port = {"name": words[1], "priority": 128, "cost": None, "enabled": True,
                            "trees": {}}
                    ports.append(port)
                if len(words) == 4:
                    section = port["trees"].setdefault(int(words[3]), {})
                else:
                    section = port
            elif words[0] == "tree":
                section = trees.setdefault(int(words[1]), {})
            else:
                section = bridge if words[0] == "bridge" else {}
            continue
        key, value = (s.strip() for s in line.split("=", 1))
        if key.startswith("instance "):
            instances.add(int(key.split()[1]))
            continue
        if key in ("priority", "cost"):
            value = int(value)
        elif key == "enabled":
            value = value in ("yes", "on", "true")
        section[key] = value
    if bridge["protocol"] != "mstp":
        instances = set()
    return {
        "address": int(bridge["address"].replace(":", ""), 16),
        "addressText": bridge["address"],
        "priority": {0: bridge["priority"],
                     **{t: trees.get(t, {}).get("priority", 32768) for t in instances}},
        "ports": ports,
        "protocol": bridge["protocol"],
    }


def bridge_id(b, tree):
    return ((b["priority"][tree] + tree) << 48) | b["address"]


def port_id(port, number, tree):
    prio = port["trees"].get(tree, {}).get("priority", port["priority"])
    return (prio << 8) | number


def port_cost(port, tree):
    return port["trees"].get(tree, {}).get("cost") or port["cost"] or DEFAULT_COST


def expect_tree(bridges, links, tree):
    """Per bridge: root id, root port name, root cost, {port: role}."""
    ends = {}  # (bridge, port) -> (far bridge, far port)
    for a, pa, b, pb in links:
        if tree in bridges[a]["priority"] and tree in bridges[b]["priority"]:
            ends[(a, pa)] = (b, pb)
            ends[(b, pb)] = (a, pa)

    def port_of(name, pname):
        ports = bridges[name]["ports"]
        i = next(i for i, p in enumerate(ports) if p["name"] == pname)
        return ports[i], i + 1

    def pid(name, pname):
        p, n = port_of(name, pname)
        return port_id(p, n, tree)

    def cost(name, pname):
        return port_cost(port_of(name, pname)[0], tree)

    members = [n for n in bridges if tree in bridges[n]["priority"]]
    result = {}
    unseen = set(members)
    while unseen:
        # One connected part of the network at a time, from its best bridge.
        part, todo = set(), [min(unseen, key=lambda n: bridge_id(bridges[n], tree))]
        while todo:
            n = todo.pop()
            if n in part:
                continue
            part.add(n)
            todo += [far for (b, _), (far, _) in ends.items() if b == n]
        unseen -= part
        root = min(part, key=lambda n: bridge_id(bridges[n], tree))
        dist = {root: 0}
        heap = [(0, root)]
        while heap:
            d, n = heapq.heappop(heap)
            if d > dist[n]:
                continue
            for (b, p), (far, _) in ends.items():
                if b == far or far != n:
                    continue
                nd = d + cost(b, p)
                if nd < dist.get(b, 1 << 62):
                    dist[b] = nd
                    heapq.heappush(heap, (nd, b))
        root_port = {}
        for n in part:
            if n == root:
                root_port[n] = None
                continue
            offers = [(dist[far] + cost(n, p), bridge_id(bridges[far], tree), pid(far, fp),
                       pid(n, p), p) for (b, p), (far, fp) in ends.items() if b == n]
            root_port[n] = min(offers)[-1]
        for n in part:
            roles = {}
            for p in bridges[n]["ports"]:
                pname = p["name"]
                if (n, pname) not in ends:
                    roles[pname] = "disabled"
                    continue
                far, fp = ends[(n, pname)]
                mine = (dist[n], bridge_id(bridges[n], tree), pid(n, pname))
                theirs = (dist[far], bridge_id(bridges[far], tree), pid(far, fp))
                if mine < theirs:
                    roles[pname] = "designated"
                elif root_port[n] == pname:
                    roles[pname] = "root"
                else:
                    roles[pname] = "backup" if far == n else "alternate"
            rb = bridges[root]
            mstp = bridges[n]["protocol"] == "mstp"
            result[n] = {
                "root": "%d.%s" % (rb["priority"][tree] + tree, rb["addressText"]),
                "rootPort": root_port[n],
                "rootCost": 0 if mstp and tree == 0 else dist[n],
                "roles": roles,
            }
    return result


def forwarding(role):
    return role in ("root", "designated")


def bridge_states(namespace):
    out = subprocess.run(["bridge", "-n", namespace, "-j", "link", "show"], capture_output=True,
                         text=True, check=True).stdout
    return {p["ifname"]: p.get("state") for p in json.loads(out or "[]")}


def tree_rules(namespace):
    """The per-tree sets of the host's nftables table, or None without the table."""
    sets = {}
    for name in ("cistBlocked", "blocked"):
        run = subprocess.run(["ip", "netns", "exec", namespace, "nft", "-j", "list", "set", "bridge",
                              "stp_host_br0_trees", name], capture_output=True, text=True)
        if run.returncode != 0:
            return None
        elements = set()
        for item in json.loads(run.stdout)["nftables"]:
            for e in item.get("set", {}).get("elem", []):
                elements.add(tuple(e["concat"]) if isinstance(e, dict) else e)
        sets[name] = elements
    return sets


def vlans_of(path, tree):
    vlans = []
    for raw in open(path):
        line = raw.split("#", 1)[0].strip()
        if line.startswith("instance %d " % tree) or line.startswith("instance %d=" % tree):
            for item in line.split("=", 1)[1].split(","):
                low, _, high = item.strip().partition("-")
                vlans += range(int(low), int(high or low) + 1)
    return vlans


def main(argv):
    show = "--show" in argv
    expect_only = "--expect" in argv
    args = [a for a in argv if a not in ("--show", "--expect")]
    def option(name):
        if name not in args:
            return None
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value

    prefix = option("--netns")
    only = option("--hosts")
    work, link_texts = args[0], args[1:]
    names = sorted(d for d in os.listdir(work) if os.path.exists(os.path.join(work, d, "stp.conf")))
    bridges = {n: parse_config(os.path.join(work, n, "stp.conf")) for n in names}
    links, silent = [], set()
    for text in link_texts:
        a, b = text.split("-")
        if b:
            links.append((*a.split(":"), *b.split(":")))
        else:
            silent.add(tuple(a.split(":")))
    trees = sorted({t for b in bridges.values() for t in b["priority"]})
    expected = {t: expect_tree(bridges, links, t) for t in trees}
    for t in trees:
        for n, pname in silent:
            if n in expected[t]:
                expected[t][n]["roles"][pname] = "designated"
    if show or expect_only:
        print(json.dumps(expected, indent=1, sort_keys=True))
    if expect_only:
        return 0
    faults = []
    for n in (only.split(",") if only else names):
        try:
            status = json.load(open(os.path.join(work, n, "status.json")))
        except (OSError, ValueError) as e:
            faults.append("%s: no status (%s)" % (n, e))
            continue
        got_trees = {t["instance"]: t for t in status["trees"]}
        for t in trees:
            want = expected[t].get(n)
            got = got_trees.get(t)
            if want is None:
                continue
            if got is None:
                faults.append("%s tree %d: missing" % (n, t))
                continue
            for key in ("root", "rootPort", "rootCost"):
                if got[key] != want[key]:
                    faults.append("%s tree %d: %s is %s, expected %s" % (n, t, key, got[key], want[key]))
            got_ports = {p["name"]: p for p in got["ports"]}
            for pname, role in want["roles"].items():
                p = got_ports.get(pname)
                if p is not None and role == "disabled" and p["role"] == "err-disabled":
                    continue
                if p is None or p["role"] != role:
                    faults.append("%s tree %d port %s: role %s, expected %s" %
                                  (n, t, pname, p and p["role"], role))
                elif role != "disabled" and (p["state"] == "forwarding") != forwarding(role):
                    faults.append("%s tree %d port %s: %s is %s" % (n, t, pname, role, p["state"]))
        if prefix is None:
            continue
        try:
            states = bridge_states(prefix + n)
        except (OSError, subprocess.CalledProcessError, ValueError) as e:
            faults.append("%s: no Linux bridge states (%s)" % (n, e))
            continue
        for pname, role in expected[0][n]["roles"].items():
            if role == "disabled":
                continue
            roles = [expected[t][n]["roles"][pname] for t in trees if n in expected[t]]
            if (states.get(pname) == "forwarding") != any(forwarding(r) for r in roles):
                faults.append("%s Linux bridge port %s: %s, but its roles are %s" %
                              (n, pname, states.get(pname), ", ".join(roles)))
        rules = tree_rules(prefix + n) if len(trees) > 1 else None
        if rules is None:
            continue
        conf = os.path.join(work, n, "stp.conf")
        for pname, role in expected[0][n]["roles"].items():
            if role == "disabled":
                continue
            if (pname in rules["cistBlocked"]) == forwarding(role):
                faults.append("%s port %s: the CIST is %sblocked in nftables, its role %s" %
                              (n, pname, "" if forwarding(role) else "not ", role))
            for t in trees[1:]:
                r = expected[t][n]["roles"][pname]
                for v in vlans_of(conf, t):
                    if ((pname, v) in rules["blocked"]) == forwarding(r):
                        faults.append("%s port %s: VLAN %d of MSTI %d is %sblocked, its role %s" %
                                      (n, pname, v, t, "" if forwarding(r) else "not ", r))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
