#!/usr/bin/env bash
# Two stp-hosts (RSTP) and a Linux bridge running the kernel's 802.1D STP in a triangle:
#
#        h1 (4096, root)
#     e1 /      \ e2
#    e1 /        \ e1
#   h2 (8192)----lb (32768, kernel STP)
#        e2    e2
#
# All agree on h1 as the root; on the h2-lb link both offer root cost 2000 and h2 has
# the better bridge identifier, so lb's e2 is the blocked port. The h1 ports toward lb
# fall back to 802.1D BPDUs. Every BPDU h2 sends decodes in tshark. Taking h1-lb down
# re-converges: lb's e2 becomes its root port and forwards. A ping crosses the tree.
# Every port of h1 and h2 is a network port with bridge assurance: on the h1-h2 link
# both ends hear each other, and toward the 802.1D bridge, whose root port sends only TCNs,
# bridge assurance stays off rather than holding h1's e2 discarding.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT

fail() { echo "FAIL: $*"; for n in h1 h2; do echo "--- $n log"; cat "$NS_WORK/$n/log" || true; echo "--- $n show"; ns_show $n || true; done; echo "--- lb"; in_ns lb bridge link || true; exit 1; }

for n in h1 h2 lb; do ns_switch $n; done
ns_link h1 e1 h2 e1
ns_link h1 e2 lb e1
ns_link h2 e2 lb e2
in_ns lb ip link set br0 address 02:00:00:00:00:03
ns_kernel_stp lb 32768
for i in e1 e2; do in_ns lb ip link set dev $i type bridge_slave cost 2000; done

conf() { cat <<CONF
[bridge]
bridge = br0
address = $1
protocol = rstp
priority = $2
hello-time = 1
forward-delay = 4
max-age = 6
bridge-assurance = yes
[port e1]
network = yes
[port e2]
network = yes
CONF
}
ns_host h1 "$(conf 02:00:00:00:00:01 4096)"
ns_host h2 "$(conf 02:00:00:00:00:02 8192)"
ns_links_up

# The status file's CIST, as Python reads it.
cist() { python3 -c "import json,sys; t=json.load(open(sys.argv[1]))['trees'][0]; print($2)" "$NS_WORK/$1/status.json"; }
port() { cist "$1" "[p for p in t['ports'] if p['name']=='$2'][0]['$3']"; }
has() { [ "$("${@:1:$#-1}" 2>/dev/null)" = "${!#}" ]; }

root=4096.02:00:00:00:00:01
kernel_root=1000.020000000001
wait_for 25 has cist h2 "t['root']" $root || fail "h2 does not see h1 as the root"
wait_for 25 has ns_kernel lb root_id $kernel_root || fail "lb does not see h1 as the root"
wait_for 25 has ns_port_state lb e2 blocking || fail "lb e2 is not blocking"
wait_for 25 has ns_port_state lb e1 forwarding || fail "lb e1 does not forward"
wait_for 25 has ns_port_state h2 e2 forwarding || fail "h2 e2 does not forward"
wait_for 10 has port h2 e1 role root || fail "h2 e1 is not its root port"
wait_for 10 has port h2 e2 role designated || fail "h2 e2 is not designated"
has ns_port_state h2 e1 forwarding || fail "h2 e1 (network port, bridge assurance) does not forward"
has ns_port_state h1 e1 forwarding || fail "h1 e1 (network port, bridge assurance) does not forward"
has cist h1 "t['root']" $root || fail "h1 is not its own root"
has ns_port_state h1 e2 forwarding || fail "h1 e2 (toward the 802.1D bridge) does not forward"
echo "converged: root $root everywhere, lb e2 blocking"

# Every BPDU h2 sends toward lb decodes without a malformed packet.
in_ns lb timeout 10 tshark -q -i e2 -a duration:3 -w "$NS_WORK/h2.pcap" >/dev/null 2>&1 || true
bpdus=$(tshark -r "$NS_WORK/h2.pcap" -Y "stp && eth.src != 02:00:00:00:00:03" 2>/dev/null | wc -l)
malformed=$(tshark -r "$NS_WORK/h2.pcap" -Y "_ws.malformed || _ws.expert.severity >= error" 2>/dev/null | wc -l)
[ "$bpdus" -ge 2 ] || fail "captured $bpdus BPDUs from h2"
[ "$malformed" -eq 0 ] || fail "$malformed malformed frames"
# Toward the 802.1D bridge, h2 speaks 802.1D (protocol version 0).
tshark -r "$NS_WORK/h2.pcap" -Y "stp && eth.src != 02:00:00:00:00:03" -T fields -e stp.version 2>/dev/null | sort -u | grep -qx 0 \
   || fail "h2 did not fall back to 802.1D BPDUs toward lb"
echo "tshark: $bpdus BPDUs from h2, none malformed, 802.1D"

# Traffic crosses the tree: addresses on the bridges of h2 and lb.
in_ns h2 ip addr add 10.9.0.2/24 dev br0
in_ns lb ip addr add 10.9.0.3/24 dev br0
in_ns h2 ping -c 2 -W 2 10.9.0.3 >/dev/null || fail "no ping from h2 to lb"

# The root link of lb fails: lb's e2 takes over.
start=$(date +%s)
in_ns h1 ip link set e2 down
wait_for 30 has ns_port_state lb e2 forwarding || fail "lb e2 does not take over"
has ns_kernel lb root_id $kernel_root || fail "lb lost the root"
wait_for 10 has cist h2 "t['root']" $root || fail "h2 lost the root"
echo "re-converged in $(( $(date +%s) - start )) s"
in_ns h2 ping -c 2 -W 2 10.9.0.3 >/dev/null || fail "no ping after re-convergence"

# SIGTERM stops a host cleanly.
kill -TERM "${HOST_PIDS[0]}"
wait "${HOST_PIDS[0]}" || fail "h1 did not exit 0 on SIGTERM"
HOST_PIDS=("${HOST_PIDS[@]:1}")
echo PASS
