#!/usr/bin/env bash
# An stp-host killed with SIGKILL opens no loop, and once started again its network comes
# back to the right tree. In a triangle and in a ring of four RSTP hosts (priorities
# 4096, 8192, ... by number, so h1 is the root):
#
#        h1            h1 --- h2
#       /  \           |       |
#     h2 -- h3         h4 --- h3
#
# the root's host and then a host that is not the root are killed in turn. Its Linux
# bridge keeps forwarding on the ports its host left forwarding, as a switch whose
# control plane died: it must then pass BPDUs there, so that its neighbours see each
# other through it and block the loop themselves, rather than age it out and open their
# ports towards it. A broadcast is counted on every interface of every switch once the
# neighbours have aged the dead host's information out (no storm); then the host starts
# again, and the network is in the reference tree, with again no storm.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require dumpcap
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT
# A storm shows within milliseconds.
BROADCAST_SECONDS=1

tree() { python3 "$HERE/tree-reference.py" "$NS_WORK" "${UP[@]}" --netns "$NS_PREFIX"; }
fail() { echo "FAIL: $*"; tree || true; ns_dump "${HOSTS[@]}"; exit 1; }

# host_start I: host hI with ports e1 and e2, priority 4096 x I.
host_start() { ns_host h$1 "$(ns_conf rstp 0$1 $((4096 * $1)) $'[port e1]\n[port e2]')"; }

# kill_and_restart LABEL I: host hI is killed, the rest of the network is checked for a
# storm once the neighbours aged hI out (three hellos of 1 s), hI starts again.
kill_and_restart() {
   local label=$1 i=$2 n
   ns_host_kill h$i
   echo "$label: h$i killed"
   sleep 4.5
   # The survivors may still be settling on a new root under load: a broadcast that misses
   # a switch is sent again, a storm fails at once.
   ns_broadcast_within 10 "$label-dead" h$(( i % ${#HOSTS[@]} + 1 )) ${#HOSTS[@]} "${HOSTS[@]}"
   ns_host_start h$i
   wait_for 20 tree || fail "$label: not the reference tree after h$i started again"
   echo "$label: h$i started again, the reference tree"
   # The status shows a port forwarding a moment before the host has opened it in the
   # kernel and the gate (a slow build takes a good part of a second): a broadcast that
   # misses a switch is sent again, a storm fails at once.
   ns_broadcast_within 10 "$label-again" h$(( i % ${#HOSTS[@]} + 1 )) ${#HOSTS[@]} "${HOSTS[@]}"
}

# network I...: the hosts hI in a ring, each hI's e2 to the next one's e1.
network() {
   local count=$# i next
   HOSTS=()
   UP=()
   for i in "$@"; do
      ns_switch h$i
      HOSTS+=(h$i)
   done
   for i in "$@"; do
      next=$(( i % count + 1 ))
      ns_link h$i e2 h$next e1
      UP+=(h$i:e2-h$next:e1)
   done
   for i in "$@"; do host_start $i; done
   ns_links_up
   wait_for 30 tree || fail "not the reference tree"
   echo "${#HOSTS[@]} hosts: the reference tree"
}

network 1 2 3
kill_and_restart "triangle, root" 1
kill_and_restart "triangle, not root" 3
ns_cleanup
network 1 2 3 4
kill_and_restart "ring, root" 1
kill_and_restart "ring, not root" 3
echo PASS
