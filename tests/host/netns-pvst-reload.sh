#!/usr/bin/env bash
# Each tree port's change reaches the per-VLAN nftables set and the Linux bridge's port
# state, also for the tree ports a reload takes away, gives back or adds:
#
#   h1 (4096, the root of every VLAN) e1 ---- e1 h2 (32768)   e1 the root port,
#                                     e2 ---- e2              e2 the alternate
#
# PVST with VLANs 1-6. h2's set blocks e2 in every VLAN and e2 discards; a reload takes
# e2 out of h2's file and another gives it back (blocked again in every VLAN); a reload
# adds VLANs 7-8 (blocked on e2 too); then h1's e1 fails and e2 takes over in every VLAN:
# the set lets e2 through and blocks e1, and e2 forwards in the bridge.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require python3
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT
fail() {
   echo "FAIL: $*"
   for n in h1 h2; do echo "--- $n log"; cat "$NS_WORK/$n/log" || true; done
   echo "--- h2 blocked: $(blocked h2)"; ns_show h2 || true
   exit 1
}

for n in h1 h2; do ns_switch $n; done
ns_link h1 e1 h2 e1
ns_link h1 e2 h2 e2

conf() { # ADDRESS PRIORITY VLANS PORTS...
   printf '[bridge]\nbridge = br0\naddress = %s\nprotocol = pvst\nvlans = %s\npriority = %s\n' "$1" "$3" "$2"
   printf 'hello-time = 1\nforward-delay = 4\nmax-age = 6\n'
   local p
   for p in "${@:4}"; do printf '[port %s]\n' "$p"; done
}
reloads() { grep -c 'configuration reloaded' "$NS_WORK/$1/log" || true; }
reloaded() { [ "$(reloads "$1")" -gt "$2" ]; }
reload() { # SWITCH CONFIG: the file replaced, then SIGHUP
   local before
   before=$(reloads "$1")
   printf '%s\n' "$2" > "$NS_WORK/$1/stp.conf"
   kill -HUP "${HOST_PID[$1]}"
   wait_for 10 reloaded "$1" "$before" || fail "$1 did not reload"
}
# The port-VLAN pairs the per-tree set of a switch blocks, sorted: "e2:1 e2:2 ...".
blocked() {
   in_ns "$1" nft -j list set bridge stp_host_br0_trees blocked | python3 -c 'import json, sys
set_ = next(x["set"] for x in json.load(sys.stdin)["nftables"] if "set" in x)
pairs = [e["concat"] for e in set_.get("elem", [])]
print(" ".join("%s:%d" % (p, v) for p, v in sorted(pairs, key=lambda e: (e[0], e[1]))))'
}
every() { local v out=; for v in $(seq 1 "$2"); do out+="${out:+ }$1:$v"; done; echo "$out"; }
has() { [ "$("${@:1:$#-1}" 2>/dev/null)" = "${!#}" ]; }

ns_host h1 "$(conf 02:00:00:00:00:01 4096 1-6 e1 e2)"
ns_host h2 "$(conf 02:00:00:00:00:02 32768 1-6 e1 e2)"
ns_links_up
wait_for 30 has blocked h2 "$(every e2 6)" || fail "h2 does not block e2 in VLANs 1-6"
wait_for 10 has blocked h1 "" || fail "h1, the root, blocks something"
wait_for 10 has ns_port_state h2 e1 forwarding || fail "h2: the root port e1 does not forward"
wait_for 10 has ns_port_state h2 e2 listening || fail "h2: the alternate e2 does not discard"
echo "settled: h2 blocks e2 in VLANs 1-6"

reload h2 "$(conf 02:00:00:00:00:02 32768 1-6 e1)"
wait_for 10 has ns_port_state h2 e2 listening || fail "h2: e2, no longer a port, is not kept blocked"
reload h2 "$(conf 02:00:00:00:00:02 32768 1-6 e1 e2)"
wait_for 20 has blocked h2 "$(every e2 6)" || fail "h2 does not block e2 again once it is a port again"
wait_for 10 has ns_port_state h2 e2 listening || fail "h2: e2, a port again, does not discard"
echo "e2 taken out of h2's file and given back: blocked again"

reload h1 "$(conf 02:00:00:00:00:01 4096 1-8 e1 e2)"
reload h2 "$(conf 02:00:00:00:00:02 32768 1-8 e1 e2)"
wait_for 20 has blocked h2 "$(every e2 8)" || fail "h2 does not block e2 in the VLANs the reload added"
echo "VLANs 7-8 added: blocked on e2 too"

in_ns h1 ip link set e1 down
wait_for 20 has blocked h2 "$(every e1 8)" || fail "h2 does not let e2 through and block e1 after e1 failed"
wait_for 10 has ns_port_state h2 e2 forwarding || fail "h2: e2, the new root port, does not forward"
echo "e1 failed: e2 forwards in VLANs 1-8"
echo PASS
