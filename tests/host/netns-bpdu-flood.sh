#!/usr/bin/env bash
# Three RSTP stp-hosts in a triangle with the BPDU rate limiter on, and a fourth switch x
# on h1's e3 that sends 50,000 BPDUs a second:
#
#              h1 (4096) e3 ---- x1 x (bpdu-flood.py)
#           e1 /  \ e2
#          e1 /    \ e1
#        h2 (8192)--h3 (32768)
#              e2  e2
#
# The limiter err-disables h1's e3 and h1 takes the interface down; all along, h2 and h3
# keep the tree of the triangle, and h1 keeps it once e3 is gone. Then h2's e2 is removed
# while the hosts run (h3 goes through h1) and made again (the triangle's tree is back).
# Last, h2 is sent SIGHUP with bad files: each is reported with its line and key and the
# tree stays; a SIGHUP with its unchanged file changes nothing, not even the count of
# topology changes.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT

TRIANGLE=(h1:e1-h2:e1 h1:e2-h3:e1 h2:e2-h3:e2)
UP=("${TRIANGLE[@]}" h1:e3-)
tree() { python3 "$HERE/tree-reference.py" "$NS_WORK" "${UP[@]}" --netns "$NS_PREFIX" "$@"; }
fail() { echo "FAIL: $*"; tree || true; ns_dump h1 h2 h3; exit 1; }

for n in h1 h2 h3 x; do ns_switch $n; done
ns_link h1 e1 h2 e1
ns_link h1 e2 h3 e1
ns_link h2 e2 h3 e2
ns_link h1 e3 x x1

conf() { ns_conf rstp "$1" "$2" "rate-limit = yes"$'\n'"$3"; }
ns_host h1 "$(conf 01 4096 $'[port e1]\n[port e2]\n[port e3]')"
ns_host h2 "$(conf 02 8192 $'[port e1]\n[port e2]')"
ns_host h3 "$(conf 03 32768 $'[port e1]\n[port e2]')"
ns_links_up
wait_for 30 tree || fail "not the reference tree before the flood"
echo "converged to the reference tree"

# The flood, and the tree of h2 and h3 looked at all along it.
in_ns x python3 "$HERE/bpdu-flood.py" x1 --rate 50000 --seconds 5 > "$NS_WORK/flood.log" 2>&1 &
flood=$!
BG_PIDS+=($flood)
ms() { echo $(( $(date +%s%N) / 1000000 )); }
start=$(ms)
errdisabled_after=
looks=0
while kill -0 $flood 2>/dev/null; do
   tree --hosts h2,h3 >"$NS_WORK/look" || { cat "$NS_WORK/look"; fail "h2 or h3 left the tree under the flood"; }
   looks=$((looks + 1))
   if [ -z "$errdisabled_after" ] && grep -q "interface e3 err-disabled" "$NS_WORK/h1/log"; then
      errdisabled_after=$(( $(ms) - start ))
   fi
done
wait $flood || fail "the flood generator failed: $(cat "$NS_WORK/flood.log")"
BG_PIDS=()
echo "flood: $(cat "$NS_WORK/flood.log"); h1's e3 received $(ns_counter h1 e3 rx_packets) frames"
echo "h2 and h3 kept the tree through $looks looks; h1 reported e3 err-disabled within ${errdisabled_after:-?} ms"

kill -0 "${HOST_PIDS[0]}" || fail "h1 died under the flood"
grep -q "interface e3 err-disabled" "$NS_WORK/h1/log" || fail "h1 did not report e3 err-disabled"
in_ns h1 ip -o link show e3 | grep -q "[<,]UP[,>]" && fail "h1 did not take e3 down"
UP=("${TRIANGLE[@]}")
wait_for 10 tree || fail "not the triangle's tree after the flood"
has_role() { [ "$(python3 -c "import json,sys; t=json.load(open(sys.argv[1]))['trees'][0]; print([p['role'] for p in t['ports'] if p['name']=='e3'][0])" "$NS_WORK/h1/status.json")" = err-disabled ]; }
has_role || fail "h1 does not show e3 err-disabled"
echo "h1's e3 err-disabled and down, the triangle's tree kept"

# h2's e2 is removed while the hosts run, then made again.
in_ns h2 ip link del e2
UP=(h1:e1-h2:e1 h1:e2-h3:e1)
wait_for 20 tree || fail "not the reference tree without h2-h3"
ns_link h2 e2 h3 e2
in_ns h2 ip link set e2 up
in_ns h3 ip link set e2 up
UP=("${TRIANGLE[@]}")
wait_for 20 tree || fail "not the triangle's tree once h2-h3 is made again"
echo "h2's e2 removed and made again: the reference tree each time"

tc_count() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['trees'][0]['topologyChanges'])" "$NS_WORK/h2/status.json"; }
sleep 2
changes=$(tc_count)
good=$(cat "$NS_WORK/h2/stp.conf")
lines=$(wc -l < "$NS_WORK/h2/stp.conf")
# The last line of h2's file, and the error it gives.
while IFS='|' read -r added error; do
   printf '%s\n%s\n' "$good" "$added" > "$NS_WORK/h2/stp.conf"
   kill -HUP "${HOST_PIDS[1]}"
   wait_for 5 grep -qF "reload failed, the running configuration stays: $NS_WORK/h2/stp.conf:$((lines + 1)): $error" "$NS_WORK/h2/log" \
      || fail "a reload with '$added' did not report: $error"
   kill -0 "${HOST_PIDS[1]}" || fail "h2 died on a reload with '$added'"
done <<'BAD'
[port e9]|section '[port e9]': no interface 'e9'
[port e1]|section '[port e1]': duplicate of line 10
speed = 10|key 'speed': unknown key
cost = 0|key 'cost': value 0 is out of range 1-200000000
priority = 17|key 'priority': value 17 is not a multiple of 16
edge = maybe|key 'edge': value 'maybe' is not yes or no
BAD
printf '%s\n' "$good" > "$NS_WORK/h2/stp.conf"
kill -HUP "${HOST_PIDS[1]}"
wait_for 5 grep -q "configuration reloaded from" "$NS_WORK/h2/log" || fail "the unchanged file was not reloaded"
sleep 2
tree || fail "not the reference tree after the reloads"
[ "$(tc_count)" = "$changes" ] || fail "the reloads made topology changes ($changes, then $(tc_count))"
echo "bad reloads reported and the tree kept; an unchanged reload changed nothing"
echo PASS
