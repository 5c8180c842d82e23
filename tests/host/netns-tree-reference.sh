#!/usr/bin/env bash
# Two and three stp-hosts over veth pairs come to the trees that tree-reference.py
# computes from their configuration files alone (root, root port, root cost and every
# port's role, in the host's status and in its Linux bridge), with RSTP and with MSTP;
# after each link failure of the case they come to the tree of the links left. Every
# BPDU captured on the hosts' interfaces decodes in tshark, none malformed.
#
#   two-rstp     h1 e1 ---- e1 h2      h2's e1 costs 20000: its root port is e2, then
#                   e2 ---- e2         e1 once e2 fails.
#
#   two-mstp     the same links in one region: CIST rooted at h1, MSTI 1 (VLAN 10) at h2
#                whose e2 has priority 64 in MSTI 1, so that it is h1's root port there;
#                then e2 fails.
#
#   three-rstp        h2 (4096)        h1's e1 costs 10000: h1 reaches h2 through h3.
#                  e1 /  e2 e3         h3 takes e3 when e2 fails, and goes through h1
#                 e1 /   || e2 e3      when e3 fails too.
#            (32768) h1 ---- h3 (32768)
#                      e2  e1
#
#   three-mstp   the triangle h1-h2 (e1, e1), h1-h3 (e2, e1), h2-h3 (e2, e2) in one
#                region: CIST rooted at h1, MSTI 1 (VLAN 10) at h2, MSTI 2 (VLANs 20-29)
#                at h3 where h2's e2 costs 50000; then h1-h2 fails.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require dumpcap
TOP_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$TOP_WORK"' EXIT

fail() {
   echo "FAIL: $*"
   python3 "$HERE/tree-reference.py" "$NS_WORK" "${UP[@]}" --netns "$NS_PREFIX" || true
   ns_dump "${NS_LIST[@]}"
   exit 1
}

# conf NAME PROTOCOL ADDRESS-BYTE PRIORITY SECTIONS: the configuration of host NAME.
declare -A CONF
conf() { CONF[$1]=$(ns_conf "$2" "$3" "$4" "$5"); }

# Each case: its links, the links that then fail one after another, the BPDUs' protocol
# version, and the hosts' configurations.
case_two_rstp() {
   LINKS=(h1:e1-h2:e1 h1:e2-h2:e2)
   FAILS=(h1:e2-h2:e2)
   VERSION=2
   conf h1 rstp 01 32768 $'[port e1]\n[port e2]'
   conf h2 rstp 02 32768 $'[port e1]\ncost = 20000\n[port e2]'
}

case_two_mstp() {
   LINKS=(h1:e1-h2:e1 h1:e2-h2:e2)
   FAILS=(h1:e2-h2:e2)
   VERSION=3
   local region=$'[mst]\nname = R1\nrevision = 1\ninstance 1 = 10'
   conf h1 mstp 01 4096 "$region"$'\n[port e1]\n[port e2]'
   conf h2 mstp 02 32768 "$region"$'\n[tree 1]\npriority = 4096\n[port e1]\n[port e2]\n[port e2 tree 1]\npriority = 64'
}

case_three_rstp() {
   LINKS=(h1:e1-h2:e1 h1:e2-h3:e1 h2:e2-h3:e2 h2:e3-h3:e3)
   FAILS=(h2:e2-h3:e2 h2:e3-h3:e3)
   VERSION=2
   conf h1 rstp 01 32768 $'[port e1]\ncost = 10000\n[port e2]'
   conf h2 rstp 02 4096 $'[port e1]\n[port e2]\n[port e3]'
   conf h3 rstp 03 32768 $'[port e1]\n[port e2]\n[port e3]'
}

case_three_mstp() {
   LINKS=(h1:e1-h2:e1 h1:e2-h3:e1 h2:e2-h3:e2)
   FAILS=(h1:e1-h2:e1)
   VERSION=3
   local region=$'[mst]\nname = R1\nrevision = 1\ninstance 1 = 10\ninstance 2 = 20-29'
   conf h1 mstp 01 4096 "$region"$'\n[port e1]\n[port e2]'
   conf h2 mstp 02 32768 "$region"$'\n[tree 1]\npriority = 4096\n[port e1]\n[port e2]\n[port e2 tree 2]\ncost = 50000'
   conf h3 mstp 03 32768 "$region"$'\n[tree 2]\npriority = 4096\n[port e1]\n[port e2]'
}

converged() { python3 "$HERE/tree-reference.py" "$NS_WORK" "${UP[@]}" --netns "$NS_PREFIX"; }

for name in two_rstp two_mstp three_rstp three_mstp; do
   started=$(date +%s)
   NS_WORK=$TOP_WORK/$name
   mkdir -p "$NS_WORK"
   CONF=()
   case_$name
   hosts=($(printf '%s\n' "${!CONF[@]}" | sort))
   for n in "${hosts[@]}"; do ns_switch $n; done
   for l in "${LINKS[@]}"; do
      IFS=':-' read -r a ia b ib <<<"$l"
      ns_link "$a" "$ia" "$b" "$ib"
   done
   for n in "${hosts[@]}"; do ns_host $n "${CONF[$n]}"; done
   ns_links_up
   # A capture needs its interfaces up: it misses the first BPDUs, not the failures.
   for n in "${hosts[@]}"; do
      ns_capture $n "$NS_WORK/$n.pcapng" $(in_ns $n ls /sys/class/net | grep '^e') \
         || fail "$n: no capture"
   done
   UP=("${LINKS[@]}")
   wait_for 30 converged || fail "$name: not the reference tree"
   echo "$name: converged to the reference tree in $(( $(date +%s) - started )) s"
   for l in "${FAILS[@]}"; do
      IFS=':-' read -r a ia b ib <<<"$l"
      in_ns "$a" ip link set "$ia" down
      UP=($(printf '%s\n' "${UP[@]}" | grep -vx "$l"))
      t=$(date +%s)
      wait_for 30 converged || fail "$name: not the reference tree once $l is down"
      echo "$name: $l down, re-converged to the reference tree in $(( $(date +%s) - t )) s"
   done
   # Three hellos at least on every capture, however late a loaded machine started it.
   sleep 3
   ns_capture_stop
   for n in "${hosts[@]}"; do
      ns_check_bpdus "$NS_WORK/$n.pcapng" 3 $VERSION || fail "$name: $n's BPDUs"
   done
   ns_cleanup
done
echo PASS
