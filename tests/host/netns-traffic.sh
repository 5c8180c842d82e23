#!/usr/bin/env bash
# Traffic over the tree of three RSTP stp-hosts whose Linux bridges make a loop:
#
#              h1 (4096)               each br0 has an address 10.9.0.N/24
#           e1 /  \ e2
#          e1 /    \ e1
#        h2 (8192)--h3 (32768)         h3's e2 is the alternate port
#              e2  e2
#
# Pings pass between every two of them (after a move, within the 250 ms in which flushes
# of the learned addresses are gathered, a ping may meet an address learned on the old
# path: each pair has three seconds). One broadcast frame sent from h2 crosses each
# interface at most once and reaches the bridges of h1 and h3 once each: no storm goes
# round the loop. The same after h1-h2 fails and the tree has moved.
#
# The Linux bridges are made with a forward delay of 2 s: with its STP off, a bridge whose
# forward delay is not 0 moves a listening port to learning and then forwarding when its
# own timer, started as the link came up, expires. Once the tree is up, h3's alternate
# port must stay discarding (listening).
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require dumpcap
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT

HOSTS=(h1 h2 h3)
UP=(h1:e1-h2:e1 h1:e2-h3:e1 h2:e2-h3:e2)
tree() { python3 "$HERE/tree-reference.py" "$NS_WORK" "${UP[@]}" --netns "$NS_PREFIX"; }
fail() { echo "FAIL: $*"; tree || true; ns_dump "${HOSTS[@]}"; exit 1; }

for n in "${HOSTS[@]}"; do
   ns_switch $n
   in_ns $n ip link set br0 type bridge forward_delay 200
done
ns_link h1 e1 h2 e1
ns_link h1 e2 h3 e1
ns_link h2 e2 h3 e2
PRIORITY=([1]=4096 [2]=8192 [3]=32768)
for i in 1 2 3; do ns_host h$i "$(ns_conf rstp 0$i ${PRIORITY[$i]} $'[port e1]\n[port e2]')"; done
ns_links_up
for i in 1 2 3; do in_ns h$i ip addr add 10.9.0.$i/24 dev br0; done
wait_for 30 tree || fail "not the reference tree"
echo "converged to the reference tree"
in_ns h3 bridge monitor link > "$NS_WORK/h3-states" 2>&1 &
BG_PIDS+=($!)

pings() {
   local a b
   for a in 1 2 3; do
      for b in 1 2 3; do
         [ $a = $b ] && continue
         wait_for 3 in_ns h$a ping -c 1 -W 1 10.9.0.$b || fail "$1: no ping from h$a to h$b"
      done
   done
   echo "$1: pings pass between every two bridges"
}

pings "tree"
ns_broadcast tree h2 4 "${HOSTS[@]}"
# By now the bridges' own timers (2 s after the links came up, then every 2 s) are past.
if grep "e2.* state \(learning\|forwarding\)" "$NS_WORK/h3-states" | grep -q .; then
   fail "h3's alternate e2 left listening: $(grep -o 'e2.* state [a-z]*' "$NS_WORK/h3-states" | sed 's/.* //' | tr '\n' ' ')"
fi
echo "h3's alternate port stayed listening"
in_ns h1 ip link set e1 down
UP=(h1:e2-h3:e1 h2:e2-h3:e2)
wait_for 20 tree || fail "not the reference tree once h1-h2 is down"
echo "h1-h2 down: re-converged to the reference tree"
pings "moved tree"
ns_broadcast moved h2 4 "${HOSTS[@]}"
echo PASS
