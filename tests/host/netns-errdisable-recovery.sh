#!/usr/bin/env bash
# An err-disabled interface comes back as on a switch, and the Linux bridge removed under
# a running host is logged:
#
#   h1 (stp-host, e1 with BPDU guard) e1 ---- e1 h2 (bpdu-flood.py sends a few BPDUs)
#
# A BPDU err-disables h1's e1 (its link goes down) and, with no recovery interval, it stays
# so. `stp-host recover e1` brings it up: its port starts designated and discarding (no
# auto-edge, so it waits out the forward delay) and then forwards; a second recover is
# refused. With `bpduguard = 2` in [errdisable-recovery] (a reload), the next err-disable
# ends by itself after the interval. Last, br0 is deleted: the host logs it and runs on.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require python3
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT
fail() { echo "FAIL: $*"; ns_dump h1; exit 1; }

ns_pair
port=$'[port e1]\nbpdu-guard = yes\nauto-edge = no'
ns_host h1 "$(ns_conf rstp 01 4096 "$port")"
ns_links_up

# e1's state in h1's show --json: "ROLE STATE ERRDISABLED".
e1() {
   ns_show h1 --json | python3 -c '
import json, sys
p = [p for p in json.load(sys.stdin)["trees"][0]["ports"] if p["name"] == "e1"][0]
print(p["role"], p["state"], "errdisabled" if p["errdisabled"] else "enabled")'
}
is_e1() { [ "$(e1)" = "$1" ]; }
admin_up() { in_ns h1 ip -o link show e1 | grep -q '<[^>]*\bUP\b'; }
bpdus() { in_ns h2 python3 "$HERE/bpdu-flood.py" e1 --rate 10 --seconds 0.3 > /dev/null; }

wait_for 20 is_e1 "designated forwarding enabled" || fail "e1 did not forward: $(e1)"
bpdus
wait_for 10 sh -c "! ip netns exec $(ns h1) ip -o link show e1 | grep -q '<[^>]*\bUP\b'" \
   || fail "e1 was not taken down on a BPDU"
wait_for 5 is_e1 "err-disabled down errdisabled" || fail "e1 shows $(e1), not err-disabled"
sleep 3
admin_up && fail "e1 came back with no recovery interval"
echo "a BPDU err-disabled e1, and it stays down"

answer=$(in_ns h1 "$STP_HOST" recover e1 --ctl "$NS_WORK/h1/ctl") || fail "recover refused: $answer"
echo "recover: $answer"
wait_for 5 admin_up || fail "e1 is not up after recover"
wait_for 5 is_e1 "designated discarding enabled" || fail "e1 did not come back discarding: $(e1)"
[ "$(ns_port_state h1 e1)" = listening ] || fail "the bridge has e1 $(ns_port_state h1 e1), not listening"
echo "e1 came back designated and discarding"
wait_for 15 is_e1 "designated forwarding enabled" || fail "e1 did not go on to forward: $(e1)"
echo "then the protocol made it forwarding"
if again=$(in_ns h1 "$STP_HOST" recover e1 --ctl "$NS_WORK/h1/ctl"); then
   fail "a second recover was taken: $again"
fi
echo "a second recover is refused: $again"

ns_conf rstp 01 4096 "$port"$'\n[errdisable-recovery]\nbpduguard = 2' > "$NS_WORK/h1/stp.conf"
kill -HUP "${HOST_PIDS[0]}"
wait_for 5 grep -q "configuration reloaded" "$NS_WORK/h1/log" || fail "no reload"
bpdus
wait_for 10 is_e1 "err-disabled down errdisabled" || fail "e1 not err-disabled again: $(e1)"
wait_for 10 admin_up || fail "e1 did not come back after the recovery interval"
grep -q "bpduguard recovery interval of 2 s passed" "$NS_WORK/h1/log" || fail "no log line of the recovery"
wait_for 15 is_e1 "designated forwarding enabled" || fail "e1 did not forward after its recovery: $(e1)"
echo "with a recovery interval of 2 s, e1 came back by itself"

in_ns h1 ip link del br0
wait_for 5 grep -q "the Linux bridge br0 was removed" "$NS_WORK/h1/log" || fail "the bridge's removal is not logged"
sleep 1
kill -0 "${HOST_PIDS[0]}" || fail "the host stopped"
echo "the removal of br0 is logged: $(grep -o 'the Linux bridge br0 was removed.*' "$NS_WORK/h1/log")"
echo PASS
