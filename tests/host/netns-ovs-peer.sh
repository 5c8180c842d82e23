#!/usr/bin/env bash
# Two RSTP stp-hosts and an Open vSwitch bridge (userspace datapath, its own RSTP) in a
# triangle, the switch looked at only from outside:
#
#             h1 (4096)
#          e1 /      \ e2
#          p1 /        \ e1
#   (8192) o ---------- h2 (32768)
#            p2      e2
#
# All three come to the tree tree-reference.py computes (o described to it by a file of
# its own, never given to a host): h1 is the root, o's p1 its root port and p2
# designated, h2's e2 alternate; and again once h1-o fails (o reaches h1 through h2).
# h1 speaks RSTP to the switch, and tshark finds nothing malformed on that link.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require dumpcap
for tool in ovs-vswitchd ovsdb-server ovsdb-tool ovs-vsctl ovs-appctl; do
   command -v $tool >/dev/null || { echo "SKIP: Open vSwitch is missing ($tool; scripts/install-deps)"; exit 77; }
done
NS_WORK=$(mktemp -d)
OVS=$NS_WORK/ovs
ovs_stop() {
   local f
   for f in "$OVS"/*.pid; do [ -e "$f" ] && kill -TERM "$(cat "$f")" 2>/dev/null || true; done
}
trap 'ovs_stop; ns_cleanup; rm -rf "$NS_WORK"' EXIT

UP=(h1:e1-o:p1 h1:e2-h2:e1 o:p2-h2:e2)
tree() { python3 "$HERE/tree-reference.py" "$NS_WORK" "${UP[@]}" --netns "$NS_PREFIX" --hosts h1,h2; }
vsctl() { ovs-vsctl --db="unix:$OVS/db.sock" --timeout=10 "$@"; }
rstp_show() { in_ns o ovs-appctl -t "$OVS/ovs-vswitchd.$(cat "$OVS/vswitchd.pid").ctl" rstp/show br0; }
fail() {
   echo "FAIL: $*"
   tree || true
   echo "--- o"; rstp_show || true; tail -20 "$OVS/vswitchd.log" || true
   ns_dump h1 h2
   exit 1
}

# The switch as the reference sees it. The switch numbers its ports itself; no tie in
# this network rests on them.
switch_conf() { ns_conf rstp 0b 8192 $'[port p1]\n[port p2]'; }
# o's roles and root, from the switch itself, match the reference's.
switch_as_reference() {
   python3 - "$(rstp_show)" "$(python3 "$HERE/tree-reference.py" "$NS_WORK" "${UP[@]}" --expect)" <<'CHECK'
import json, re, sys
shown, want = sys.argv[1], json.loads(sys.argv[2])["0"]["o"]
root = re.search(r"Root ID:\s+stp-priority\s+(\d+)\s+stp-system-id\s+(\S+)", shown)
faults = []
if "%s.%s" % root.groups() != want["root"]:
    faults.append("root %s.%s, expected %s" % (*root.groups(), want["root"]))
for port, role in want["roles"].items():
    m = re.search(r"^\s*%s\s+(\S+)\s+(\S+)" % port, shown, re.M)
    got = m.group(1).lower() if m else "disabled"
    if got != role:
        faults.append("%s is %s, expected %s" % (port, got, role))
    elif m and (m.group(2) == "Forwarding") != (role in ("root", "designated")):
        faults.append("%s is %s %s" % (port, role, m.group(2)))
print("; ".join(faults))
sys.exit(1 if faults else 0)
CHECK
}

for n in h1 h2 o; do ns_switch $n; done
ns_link h1 e1 o p1
ns_link h1 e2 h2 e1
ns_link o p2 h2 e2
in_ns o ip link del br0
mkdir -p "$NS_WORK/o" "$OVS"
switch_conf > "$NS_WORK/o/stp.conf"

# A private Open vSwitch in o's namespace: its database, sockets and logs under $OVS.
export OVS_RUNDIR=$OVS OVS_LOGDIR=$OVS OVS_DBDIR=$OVS OVS_SYSCONFDIR=$OVS
ovsdb-tool create "$OVS/conf.db" /usr/share/openvswitch/vswitch.ovsschema
in_ns o ovsdb-server "$OVS/conf.db" --remote="punix:$OVS/db.sock" --pidfile="$OVS/ovsdb.pid" \
   --log-file="$OVS/ovsdb.log" --detach 2>/dev/null
in_ns o ovs-vswitchd "unix:$OVS/db.sock" --pidfile="$OVS/vswitchd.pid" \
   --log-file="$OVS/vswitchd.log" --detach 2>/dev/null
vsctl --no-wait init
vsctl add-br br0 -- set bridge br0 datapath_type=netdev
vsctl add-port br0 p1 -- set interface p1 ofport_request=1
vsctl add-port br0 p2 -- set interface p2 ofport_request=2
vsctl set bridge br0 rstp_enable=true other_config:rstp-priority=8192 \
   other_config:rstp-address=02:00:00:00:00:0b other_config:rstp-max-age=6 \
   other_config:rstp-forward-delay=4

ns_host h1 "$(ns_conf rstp 01 4096 $'[port e1]\n[port e2]')"
ns_host h2 "$(ns_conf rstp 02 32768 $'[port e1]\n[port e2]')"
ns_links_up
ns_capture h1 "$NS_WORK/h1-o.pcapng" e1 || fail "no capture"
wait_for 30 tree || fail "the hosts are not in the reference tree"
wait_for 30 switch_as_reference || fail "the switch is not in the reference tree: $(switch_as_reference)"
echo "converged: the hosts and the switch in the reference tree"
rstp_show | sed -n "/Interface/,\$p" | sed "s/^/o: /"

# Hellos of both sides for the capture: h1's every second, the switch's every two.
sleep 4
in_ns h1 ip link set e1 down
UP=(h1:e2-h2:e1 o:p2-h2:e2)
wait_for 30 tree || fail "the hosts are not in the reference tree once h1-o is down"
wait_for 30 switch_as_reference || fail "the switch is not in the reference tree once h1-o is down: $(switch_as_reference)"
echo "h1-o down: re-converged to the reference tree"
ns_capture_stop
ns_check_bpdus "$NS_WORK/h1-o.pcapng" 4 2 || fail "BPDUs between h1 and the switch"
tshark -r "$NS_WORK/h1-o.pcapng" -Y "stp.bridge.hw == 02:00:00:00:00:0b" 2>/dev/null | grep -q . \
   || fail "no BPDU from the switch captured"
echo PASS
