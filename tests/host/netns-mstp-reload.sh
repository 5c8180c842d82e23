#!/usr/bin/env bash
# Two stp-hosts in one MST region over two parallel links:
#
#   h1 e1 ---- e1 h2      CIST: h1 (4096) is the root; h2's e2 is alternate.
#      e2 ---- e2         MSTI 1 (VLAN 10): h2 (4096) is its root; h1's e2 is alternate.
#
# Then: a SIGHUP with a bad file keeps the running configuration; a SIGHUP with a new
# bridge priority moves the CIST root to h2; an interface removed and made again while
# the host runs comes back into the tree.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT

fail() { echo "FAIL: $*"; for n in h1 h2; do echo "--- $n log"; cat "$NS_WORK/$n/log" || true; echo "--- $n show"; ns_show $n || true; done; exit 1; }

for n in h1 h2; do ns_switch $n; done
# Fixed bridge addresses: a bridge's own address otherwise follows its ports, and the
# interface made again below would move it under the peer's neighbour cache.
in_ns h1 ip link set br0 address 02:00:00:00:01:01
in_ns h2 ip link set br0 address 02:00:00:00:01:02
ns_link h1 e1 h2 e1
ns_link h1 e2 h2 e2

conf() { cat <<CONF
[bridge]
bridge = br0
address = $1
protocol = mstp
priority = $2
hello-time = 1
forward-delay = 4
max-age = 6
[mst]
name = R1
revision = 1
instance 1 = 10
[tree 1]
priority = $3
[port e1]
[port e2]
CONF
}
ns_host h1 "$(conf 02:00:00:00:00:01 4096 32768)"
ns_host h2 "$(conf 02:00:00:00:00:02 32768 4096)"
ns_links_up

tree() { python3 -c "import json,sys; t=[t for t in json.load(open(sys.argv[1]))['trees'] if t['instance']==$2][0]; print($3)" "$NS_WORK/$1/status.json"; }
role() { tree "$1" "$2" "[p for p in t['ports'] if p['name']=='$3'][0]['role']"; }
has() { [ "$("${@:1:$#-1}" 2>/dev/null)" = "${!#}" ]; }

wait_for 20 has tree h2 0 "t['root']" 4096.02:00:00:00:00:01 || fail "h2: CIST root is not h1"
wait_for 20 has role h2 0 e2 alternate || fail "h2: CIST e2 is not alternate"
wait_for 20 has tree h1 1 "t['root']" 4097.02:00:00:00:00:02 || fail "h1: MSTI 1 root is not h2"
wait_for 20 has role h1 1 e2 alternate || fail "h1: MSTI 1 e2 is not alternate"
wait_for 20 has ns_port_state h2 e1 forwarding || fail "h2: e1 does not forward in the Linux bridge"
echo "converged: CIST root h1, MSTI 1 root h2"

# Each tree's state reaches the Linux bridge. A kernel without VLAN filtering has no MST
# mode: the host's nftables sets drop a tree's frames where it does not forward (the CIST
# untagged frames and the VLANs of no MSTI, MSTI 1 VLAN 10).
set_has() { in_ns "$1" nft list set bridge stp_host_br0_trees "$2" | grep -q "elements = { $3 }"; }
set_empty() { ! in_ns "$1" nft list set bridge stp_host_br0_trees "$2" | grep -q elements; }
if in_ns h1 test -e /sys/class/net/br0/bridge/vlan_filtering; then
   echo "note: this kernel has an MST mode; the per-VLAN rules are not used"
   wait_for 20 has ns_port_state h2 e2 listening || fail "h2: e2 is not discarding (listening) in the Linux bridge"
else
   # The port itself is as open as its most open tree: h2's e2 forwards MSTI 1.
   wait_for 10 has ns_port_state h2 e2 forwarding || fail "h2: e2 (MSTI 1 designated) does not forward"
   wait_for 10 set_has h1 blocked '"e2" . 10' || fail "h1: MSTI 1 is not blocked on e2"
   wait_for 10 set_empty h1 cistBlocked || fail "h1: the CIST is blocked on a designated port"
   wait_for 10 set_has h2 cistBlocked '"e2"' || fail "h2: the CIST is not blocked on e2"
   wait_for 10 set_empty h2 blocked || fail "h2: MSTI 1 is blocked on a designated port"
   wait_for 10 has ns_port_state h1 e2 forwarding || fail "h1: e2 (CIST designated) does not forward"
   echo "per-tree rules: MSTI 1 blocked on h1 e2, the CIST on h2 e2"
fi
# Untagged traffic takes the CIST.
in_ns h1 ip addr add 10.9.1.1/24 dev br0
in_ns h2 ip addr add 10.9.1.2/24 dev br0
wait_for 10 in_ns h1 ping -c 1 -W 1 10.9.1.2 || fail "no ping from h1 to h2"

# A bad file on SIGHUP: logged, and the running configuration stays.
good=$(cat "$NS_WORK/h1/stp.conf")
sed -i 's/^priority = 4096$/priority = 4097/' "$NS_WORK/h1/stp.conf"
kill -HUP "${HOST_PIDS[0]}"
wait_for 5 grep -q "reload failed, the running configuration stays: .*stp.conf:5: key 'priority': value 4097 is not a multiple of 4096" "$NS_WORK/h1/log" \
   || fail "the bad reload was not reported"
sleep 1
has tree h2 0 "t['root']" 4096.02:00:00:00:00:01 || fail "the bad reload changed the root"
kill -0 "${HOST_PIDS[0]}" || fail "h1 died on a bad reload"

# A good file on SIGHUP: h1 gives up the root.
printf '%s\n' "$good" | sed 's/^priority = 4096$/priority = 61440/' > "$NS_WORK/h1/stp.conf"
kill -HUP "${HOST_PIDS[0]}"
wait_for 15 has tree h1 0 "t['root']" 32768.02:00:00:00:00:02 || fail "h1 did not take h2 as the root after the reload"
wait_for 15 has role h1 0 e1 root || fail "h1: e1 is not the root port after the reload"
if ! in_ns h1 test -e /sys/class/net/br0/bridge/vlan_filtering; then
   wait_for 10 set_has h1 cistBlocked '"e2"' || fail "h1: the CIST is not blocked on e2 after the reload"
   wait_for 10 set_empty h2 cistBlocked || fail "h2: the CIST is still blocked after the reload"
fi
echo "reloaded: CIST root h2"

# The second link is removed and made again while both hosts run.
in_ns h2 ip link del e2
wait_for 10 has role h2 0 e2 disabled || fail "h2: removed e2 still in the tree"
ns_link h1 e2 h2 e2
in_ns h1 ip link set e2 up
in_ns h2 ip link set e2 up
wait_for 20 has role h1 0 e2 alternate || fail "h1: re-made e2 is not alternate"
wait_for 20 has ns_port_state h1 e2 listening || fail "h1: re-made e2 is not discarding (listening) in the Linux bridge"
echo "re-made interface is back in the tree"

# Both reload into PVST: VLAN 1 (native, untagged) and VLAN 10, each its own tree, h1 the
# root of VLAN 1 and h2 of VLAN 10.
pvst() { cat <<CONF
[bridge]
bridge = br0
address = $1
protocol = pvst
vlans = 1,10
hello-time = 1
forward-delay = 4
max-age = 6
[tree 1]
priority = $2
[tree 10]
priority = $3
[port e1]
[port e2]
CONF
}
pvst 02:00:00:00:00:01 4096 32768 > "$NS_WORK/h1/stp.conf"
pvst 02:00:00:00:00:02 32768 4096 > "$NS_WORK/h2/stp.conf"
kill -HUP "${HOST_PIDS[0]}" "${HOST_PIDS[1]}"
wait_for 20 has tree h2 1 "t['root']" 4097.02:00:00:00:00:01 || fail "h2: VLAN 1 root is not h1"
wait_for 20 has role h2 1 e2 alternate || fail "h2: VLAN 1 e2 is not alternate"
wait_for 20 has tree h1 10 "t['root']" 4106.02:00:00:00:00:02 || fail "h1: VLAN 10 root is not h2"
wait_for 20 has role h1 10 e2 alternate || fail "h1: VLAN 10 e2 is not alternate"
instances() { python3 -c "import json,sys; print([t['instance'] for t in json.load(open(sys.argv[1]))['trees']])" "$NS_WORK/$1/status.json"; }
wait_for 10 has instances h1 "[1, 10]" || fail "h1: the trees are $(instances h1), not VLANs 1 and 10 alone"
if ! in_ns h1 test -e /sys/class/net/br0/bridge/vlan_filtering; then
   wait_for 10 set_has h1 blocked '"e2" . 10' || fail "h1: VLAN 10 is not blocked on e2"
   wait_for 10 set_has h2 blocked '"e2" . 1' || fail "h2: VLAN 1 is not blocked on e2"
   wait_for 10 set_has h2 cistBlocked '"e2"' || fail "h2: untagged frames are not blocked on e2"
   wait_for 10 set_empty h1 cistBlocked || fail "h1: untagged frames blocked on a designated port"
fi
wait_for 10 in_ns h1 ping -c 1 -W 1 10.9.1.2 || fail "no ping from h1 to h2 in PVST"
echo "reloaded into PVST: VLAN 1 root h1, VLAN 10 root h2"
echo PASS
