#!/usr/bin/env bash
# A port of an stp-host's Linux bridge never forwards before the host has decided it may.
# One switch, its ports e1 and e2 joined by a cable (a veth pair), the loop STP must cut
# (e2 is the backup port):
#
#     h1 [ e1 ]=====[ e2 ]
#
# - The host is killed, and the cable unplugged and plugged in again while no host runs:
#   the kernel makes both ports forwarding as their carrier comes back; they must not
#   pass the loop a broadcast goes round.
# - The host starts again: right after its start, and once it has settled, the tree is
#   the right one and no broadcast storms.
# - A second cable, e3 to e4, is added to the bridge without a [port] section and
#   plugged in: both ends stay blocked.
# - e1 is renamed while the host runs: the interface, no longer a port, stays blocked;
#   renamed e1 again, it is a port again.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require dumpcap
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT
BROADCAST_SECONDS=1

HOSTS=(h1)
UP=(h1:e1-h1:e2)
tree() { python3 "$HERE/tree-reference.py" "$NS_WORK" "${UP[@]}" --netns "$NS_PREFIX"; }
fail() { echo "FAIL: $*"; tree || true; ns_dump h1; in_ns h1 bridge link show || true; exit 1; }
# blocked IF...: the Linux bridge keeps those interfaces from forwarding.
blocked() {
   local i state
   for i in "$@"; do
      state=$(ns_port_state h1 $i)
      [ "$state" != forwarding ] || fail "$i is forwarding"
   done
}

ns_switch h1
ns_link h1 e1 h1 e2
ns_host h1 "$(ns_conf rstp 01 4096 $'[port e1]\n[port e2]')"
ns_links_up
wait_for 20 tree || fail "not the reference tree"
echo "e2 is the backup port"
ns_broadcast tree h1 1 h1

ns_host_kill h1
in_ns h1 ip link set e1 down
sleep 0.2
in_ns h1 ip link set e1 up
wait_for 5 test "$(ns_port_state h1 e2)" = forwarding || fail "the kernel did not make e2 forwarding"
echo "host killed, the cable plugged in again: the kernel's e1 and e2 forward"
ns_broadcast killed h1 1 h1

rm -f "$NS_WORK/h1/status.json"
ns_host_start h1
wait_for 10 test -s "$NS_WORK/h1/status.json" || fail "the host did not start"
ns_broadcast starting h1 0 h1
wait_for 20 tree || fail "not the reference tree after the restart"
echo "started again: the reference tree"
ns_broadcast restarted h1 1 h1

ns_link h1 e3 h1 e4
in_ns h1 ip link set e3 up
in_ns h1 ip link set e4 up
sleep 0.5
blocked e3 e4
echo "an added cable e3-e4 is kept blocked"
ns_broadcast added h1 1 h1

in_ns h1 ip link set e1 down
in_ns h1 ip link set e1 name e9
in_ns h1 ip link set e9 up
sleep 0.5
blocked e9
echo "e1, renamed e9, is kept blocked"
ns_broadcast renamed h1 0 h1
in_ns h1 ip link set e9 down
in_ns h1 ip link set e9 name e1
in_ns h1 ip link set e1 up
wait_for 20 tree || fail "not the reference tree once e9 is e1 again"
echo "renamed e1 again: a port again, the reference tree"
echo PASS
