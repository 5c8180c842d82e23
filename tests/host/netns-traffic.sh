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

# One frame to the broadcast address (local experimental EtherType 88b5) from h2's
# bridge, counted on every interface of every switch over three seconds.
broadcast() {
   local n
   for n in "${HOSTS[@]}"; do
      # A capture takes only interfaces that are up.
      ns_capture $n "$NS_WORK/$1-$n.pcapng" $(in_ns $n ip -br link show up | sed -n 's/^\(br0\|e[0-9]*\)@*[^ ]* .*/\1/p') \
         || fail "$n: no capture"
   done
   in_ns h2 python3 - <<'SEND'
import socket
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("br0", 0))
s.send(b"\xff" * 6 + bytes.fromhex("020000000022") + b"\x88\xb5" + b"storm check".ljust(46, b"."))
SEND
   sleep 3
   ns_capture_stop
   local counts total=0 i c
   for n in "${HOSTS[@]}"; do
      counts=$(tshark -r "$NS_WORK/$1-$n.pcapng" -Y "eth.type == 0x88b5" -T fields -e frame.interface_name \
         2>/dev/null | sort | uniq -c | awk '{print $2 "=" $1}' | tr '\n' ' ')
      echo "$1: $n carried the broadcast on: ${counts:-nothing}"
      for i in $counts; do
         c=${i#*=}
         total=$((total + c))
         [ "$c" -le 1 ] || fail "$1: $n's ${i%=*} carried the broadcast $c times: a storm"
      done
      if [ $n != h2 ]; then
         [[ " $counts" == *" br0=1 "* ]] || fail "$1: the broadcast did not reach $n's bridge once"
      fi
   done
   [ $total -ge 4 ] || fail "$1: the broadcast crossed only $total interfaces"
}

pings "tree"
broadcast tree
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
broadcast moved
echo PASS
