#!/usr/bin/env bash
# Convergence of three stp-hosts with RSTP beside three Linux bridges with the kernel's
# 802.1D STP and three Open vSwitch bridges with its RSTP (userspace datapath, one
# ovs-vswitchd per switch), in one run on the same veth topology, and stp-host's CPU and
# memory:
#
#     h1 / k1 / o1 (4096)         the same triangle three times, in network namespaces;
#      e1 /      \ e2             every port costs 2000, the bridge times are the same on
#     e1 /        \ e1            every side (802.1D's defaults unless told otherwise;
#   h2 / k2 / o2 --- h3 / k3 / o3  Open vSwitch's hello time is always 2 s) and so is the
#   (8192)  e2    e2  (32768)     tree: the e2 of h3, k3 and o3 blocked
#
# Measured, from the first carrier change to the last port state change, as a watcher
# in each namespace sees the Linux bridge's port states (1 ms resolution; Open vSwitch's
# are asked of ovs-vswitchd every millisecond):
#   convergence     all links come up at once
#   failure         h1-h3 (k1-k3) goes down: h3's e2 must forward
#   restore         h1-h3 comes back: h3's e2 blocks again
# and per stp-host the CPU time (from /proc/PID/schedstat) and resident memory at idle
# (over IDLE seconds with the tree up) and while converging (from the links coming up
# until the hosts' tree settled, and over each failure and restore), and the longest
# time without a reply to pings every 10 ms (--ping-interval) from h3 to h1 (k3 to k1,
# o3 to o1) over each failure and restore. The failure's time is the failover: from the
# carrier loss to the alternate port forwarding.
#
#   bench/host-convergence.sh [--stp-host PATH] [--rounds N] [--idle SECONDS]
#                             [--hello S] [--max-age S] [--forward-delay S] [--logs DIR]
#                             [--ping-interval S]
#
# --logs keeps the port state logs and the hosts' event logs in DIR.
#
# Needs root, network namespaces, a built stp-host (default build/stp-host) and Open
# vSwitch (the side is left out without it). Not run by ctest; it removes everything it made, also on Ctrl-C.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STP_HOST=$ROOT/build/stp-host
ROUNDS=3
IDLE=20
HELLO=2
MAX_AGE=20
FORWARD_DELAY=15
LOGS=
PING_INTERVAL=0.01
while [ $# -gt 0 ]; do
   case $1 in
   --stp-host) STP_HOST=$(realpath "$2"); shift 2 ;;
   --rounds) ROUNDS=$2; shift 2 ;;
   --idle) IDLE=$2; shift 2 ;;
   --hello) HELLO=$2; shift 2 ;;
   --max-age) MAX_AGE=$2; shift 2 ;;
   --forward-delay) FORWARD_DELAY=$2; shift 2 ;;
   --logs) LOGS=$2; shift 2 ;;
   --ping-interval) PING_INTERVAL=$2; shift 2 ;;
   *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
   esac
done
[ -x "$STP_HOST" ] || { echo "no stp-host at $STP_HOST (build it, or --stp-host PATH)"; exit 2; }
NS_PREFIX=stpb$$
. "$ROOT/tests/host/netns-lib.sh"
ns_require
WATCH="$ROOT/bench/port-states.py"
NS_WORK=$(mktemp -d)
WATCHERS=()
SIDES=(h k o)
command -v ovs-vswitchd >/dev/null && command -v ovsdb-server >/dev/null || SIDES=(h k)
cleanup() {
   local pid f
   for pid in "${WATCHERS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
   for pid in "${WATCHERS[@]}"; do wait "$pid" 2>/dev/null || true; done
   for f in "$NS_WORK"/o*/ovs/*.pid; do [ -e "$f" ] && kill -TERM "$(cat "$f")" 2>/dev/null || true; done
   ns_cleanup
   if [ -n "$LOGS" ]; then
      mkdir -p "$LOGS"
      cp "$NS_WORK"/*.states "$LOGS"/
      for n in "${HOSTS[@]}"; do cp "$NS_WORK/$n/log" "$LOGS/$n.log"; done
   fi
   rm -rf "$NS_WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

HOSTS=(h1 h2 h3)
KERNELS=(k1 k2 k3)
declare -A PRIORITY=([1]=4096 [2]=8192 [3]=32768)
for side in "${SIDES[@]}"; do
   for i in 1 2 3; do ns_switch $side$i; done
   ns_link ${side}1 e1 ${side}2 e1
   ns_link ${side}1 e2 ${side}3 e1
   ns_link ${side}2 e2 ${side}3 e2
done
for i in 1 2 3; do
   in_ns k$i ip link set br0 address 02:00:00:00:00:0$i
   in_ns k$i ip link set br0 type bridge stp_state 1 priority ${PRIORITY[$i]} \
      hello_time $((HELLO * 100)) max_age $((MAX_AGE * 100)) forward_delay $((FORWARD_DELAY * 100))
   for e in e1 e2; do in_ns k$i ip link set dev $e type bridge_slave cost 2000; done
   ns_host h$i "[bridge]
bridge = br0
address = 02:00:00:00:00:0$i
protocol = rstp
priority = ${PRIORITY[$i]}
hello-time = $HELLO
max-age = $MAX_AGE
forward-delay = $FORWARD_DELAY
[port e1]
cost = 2000
[port e2]
cost = 2000"
done
# ovs_switch I: switch oI's own Open vSwitch (database, sockets and logs in its work
# directory), its bridge br0 taking the place of the Linux bridge.
ovs_switch() {
   local n=o$1 dir=$NS_WORK/o$1/ovs
   mkdir -p "$dir"
   in_ns $n ip link del br0
   (
      export OVS_RUNDIR=$dir OVS_LOGDIR=$dir OVS_DBDIR=$dir OVS_SYSCONFDIR=$dir
      vsctl() { ovs-vsctl --db="unix:$dir/db.sock" --timeout=10 "$@"; }
      ovsdb-tool create "$dir/conf.db" /usr/share/openvswitch/vswitch.ovsschema
      in_ns $n ovsdb-server "$dir/conf.db" --remote="punix:$dir/db.sock" --pidfile="$dir/ovsdb.pid" \
         --log-file="$dir/ovsdb.log" --detach 2>/dev/null
      in_ns $n ovs-vswitchd "unix:$dir/db.sock" --pidfile="$dir/vswitchd.pid" \
         --log-file="$dir/vswitchd.log" --detach 2>/dev/null
      vsctl --no-wait init
      vsctl add-br br0 -- set bridge br0 datapath_type=netdev
      for e in e1 e2; do
         vsctl add-port br0 $e -- set port $e other_config:rstp-path-cost=2000
      done
      vsctl set bridge br0 rstp_enable=true other_config:rstp-priority=${PRIORITY[$1]} \
         other_config:rstp-address=02:00:00:00:00:0$1 other_config:rstp-max-age=$MAX_AGE \
         other_config:rstp-forward-delay=$FORWARD_DELAY
      in_ns $n ip link set br0 up
   )
}
if [ "${SIDES[2]:-}" = o ]; then
   for i in 1 2 3; do ovs_switch $i; done
   SWITCHES=(o1 o2 o3)
fi
for n in "${HOSTS[@]}" "${KERNELS[@]}"; do
   ip netns exec "$(ns $n)" python3 "$WATCH" watch "$NS_WORK/$n.states" &
   WATCHERS+=($!)
done
for n in ${SWITCHES[@]+"${SWITCHES[@]}"}; do
   ip netns exec "$(ns $n)" python3 "$WATCH" watch-ovs "$NS_WORK/$n.states" \
      "$NS_WORK/$n/ovs/ovs-vswitchd.$(cat "$NS_WORK/$n/ovs/vswitchd.pid").ctl" br0 &
   WATCHERS+=($!)
done
wait_for 10 test -S "$NS_WORK/h3/ctl" || { echo "the hosts did not start"; cat "$NS_WORK"/h*/log; exit 1; }
sleep 1

now() { python3 -c 'import time; print("%.6f" % time.monotonic())'; }
# CPU nanoseconds of the three hosts, one line each.
cpu_ns() { local pid; for pid in "${HOST_PIDS[@]}"; do cut -d' ' -f1 "/proc/$pid/schedstat"; done; }
rss_kb() { local pid; for pid in "${HOST_PIDS[@]}"; do awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; done; }
hwm_kb() { local pid; for pid in "${HOST_PIDS[@]}"; do awk '/^VmHWM/ {print $2}' "/proc/$pid/status"; done; }
# settle SIDE AFTER BLOCKED TIMEOUT: "T0 SETTLED" once SIDE's tree is as BLOCKED says.
settle() {
   local side=$1 after=$2 blocked=$3 deadline=$(( $(date +%s) + $4 )) out logs=()
   for i in 1 2 3; do logs+=("$side$i=$NS_WORK/$side$i.states"); done
   # Settled means no change for a while: twice the hello time and a second.
   until out=$(python3 "$WATCH" settled "$after" "$blocked" "${logs[@]}") &&
         python3 -c "import sys,time; sys.exit(time.monotonic() - float(sys.argv[1]) < 2 * $HELLO + 1)" "${out#* }"; do
      [ "$(date +%s)" -ge "$deadline" ] && { echo "$side: did not settle"; return 1; }
      sleep 0.2
   done
   echo "$out"
}
ms() { python3 -c "import sys; print('%.0f' % ((float(sys.argv[2]) - float(sys.argv[1])) * 1000))" $*; }
cpu_ms_delta() { paste <(echo "$1") <(echo "$2") | awk '{printf "%s%.1f", sep, ($2 - $1) / 1e6; sep=" / "}'; }
rounds_ms=()
LIMIT=$(( 2 * FORWARD_DELAY + MAX_AGE + 20 ))

# Convergence: both sides' links come up together.
cpu0=$(cpu_ns); t=$(now)
for n in "${HOSTS[@]}" "${KERNELS[@]}" ${SWITCHES[@]+"${SWITCHES[@]}"}; do
   for e in e1 e2; do in_ns $n ip link set $e up; done
done
host=$(settle h "$t" h3:e2 $LIMIT)
cpu1=$(cpu_ns); hwm_converging=$(hwm_kb | paste -sd/ | sed 's|/| / |g')
kernel=$(settle k "$t" k3:e2 $LIMIT)
ovs=-
[ -n "${SWITCHES+x}" ] && ovs=$(ms $(settle o "$t" o3:e2 $LIMIT))
echo "convergence: stp-host $(ms $host) ms, kernel 802.1D $(ms $kernel) ms, Open vSwitch $ovs ms"
converge_cpu=$(cpu_ms_delta "$cpu0" "$cpu1")
converge_row="| convergence | $(ms $host) | $(ms $kernel) | $ovs | | | |"

# Idle with the tree up.
cpu0=$(cpu_ns); t0=$(now)
sleep "$IDLE"
cpu1=$(cpu_ns); t1=$(now)
idle_pct=$(paste <(echo "$cpu0") <(echo "$cpu1") | awk -v s="$(python3 -c "print($t1 - $t0)")" \
   '{printf "%s%.3f", sep, ($2 - $1) / 1e9 / s * 100; sep=" / "}')
idle_rss=$(rss_kb | paste -sd/ | sed 's|/| / |g')

# Failure and restore of h1-h3, k1-k3 and o1-o3, every side at once, while h3 pings h1 every
# PING_INTERVAL on each side: the outage is the longest time without a reply.
for side in "${SIDES[@]}"; do
   in_ns ${side}1 ip addr add 10.9.0.1/24 dev br0
   in_ns ${side}3 ip addr add 10.9.0.3/24 dev br0
   wait_for 10 in_ns ${side}3 ping -c 1 -W 1 10.9.0.1 || { echo "$side: no ping from 3 to 1"; exit 1; }
done
outage_ms() {
   python3 - "$1" <<'GAPS'
import re, sys
times = [float(t) for t in re.findall(r"^\[(\d+\.\d+)\].*bytes from", open(sys.argv[1]).read(), re.M)]
print("%.0f" % (max(b - a for a, b in zip(times, times[1:])) * 1000) if len(times) > 1 else "-")
GAPS
}
fail_rows=()
event_cpu=()
# event NAME up|down BLOCKED-ON-THE-HOSTS BLOCKED-ON-THE-OTHERS (named as on the hosts: h3:e2)
event() {
   local name=$1 how=$2 pings=() side host kernel ovs=- ovs_outage=- cpu0 cpu1 t
   for side in "${SIDES[@]}"; do
      ip netns exec "$(ns ${side}3)" ping -D -i "$PING_INTERVAL" -W 1 10.9.0.1 > "$NS_WORK/ping-$side" 2>&1 &
      pings+=($!)
      BG_PIDS+=($!)
   done
   sleep 1
   cpu0=$(cpu_ns); t=$(now)
   for side in "${SIDES[@]}"; do in_ns ${side}1 ip link set e2 "$how"; done
   host=$(settle h "$t" "$3" $LIMIT); cpu1=$(cpu_ns)
   kernel=$(settle k "$t" "${4//h/k}" $LIMIT)
   [ -n "${SWITCHES+x}" ] && ovs=$(ms $(settle o "$t" "${4//h/o}" $LIMIT))
   kill -TERM "${pings[@]}"; wait "${pings[@]}" 2>/dev/null || true
   BG_PIDS=()
   [ -n "${SWITCHES+x}" ] && ovs_outage=$(outage_ms "$NS_WORK/ping-o")
   fail_rows+=("| $name | $(ms $host) | $(ms $kernel) | $ovs | $(outage_ms "$NS_WORK/ping-h") | $(outage_ms "$NS_WORK/ping-k") | $ovs_outage |")
   event_cpu+=("| CPU over $name (ms) | $(cpu_ms_delta "$cpu0" "$cpu1") |")
   echo "$name: stp-host $(ms $host) ms, kernel 802.1D $(ms $kernel) ms, Open vSwitch $ovs ms"
}
for r in $(seq 1 "$ROUNDS"); do
   event "failure $r" down - -
   event "restore $r" up h3:e2 h3:e2
done

cat <<REPORT

Bridge times: hello $HELLO s, max age $MAX_AGE s, forward delay $FORWARD_DELAY s; $(nproc) CPUs, kernel $(uname -r).
Time from the first carrier change to the last port state change:

| event | 3 x stp-host RSTP (ms) | 3 x Linux bridge 802.1D (ms) | 3 x Open vSwitch RSTP (ms) | ping outage, stp-host (ms) | ping outage, 802.1D (ms) | ping outage, Open vSwitch (ms) |
| --- | --- | --- | --- | --- | --- | --- |
$converge_row
$(printf '%s\n' "${fail_rows[@]}")

stp-host h1 / h2 / h3:

| what | value |
| --- | --- |
| CPU at idle, over $IDLE s (% of one CPU) | $idle_pct |
| resident memory at idle (kB) | $idle_rss |
| peak resident memory after converging (kB) | $hwm_converging |
| CPU while converging, links up to settled (ms) | $converge_cpu |
$(printf '%s\n' "${event_cpu[@]}")
REPORT
