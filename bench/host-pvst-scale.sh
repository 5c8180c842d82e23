#!/usr/bin/env bash
# PVST with many VLANs on real links: two stp-hosts, each on a Linux bridge in a network
# namespace, joined by PORTS veth pairs, every VLAN of 1-V its own tree:
#
#     h1 (4096, the root of every VLAN) e1 e2 ... eP
#                                        |  |      |
#     h2 (32768)                        e1 e2 ... eP   e1 the root port, the others alternates
#
# For each V of --vlans, measured:
#   start           from launching both hosts to both answering on their control sockets
#   convergence     from the links coming up to every tree settled as above (each tree's
#                   roles and states as expected in both hosts' status files and held
#                   for twice the hello time and a second)
#   failure         h1's e1 goes down: from then until h2's e2 is the root port and
#                   forwards in every VLAN (and e3... stay alternates)
#   hello round     CPU of each host (with the nft runs it waited for) over IDLE seconds
#                   of the settled tree, per hello round and as a share of one core
#   memory          each host's resident memory (VmRSS) then, and its peak (VmHWM)
#   show            size and time of `stp-host show --json` and `show`, size of the status
#                   file
#   socket drops    frames the kernel dropped on each host's packet sockets, in all
# and checked: the per-tree nftables set of h2 blocks exactly the alternates' VLANs
# and, after the failure, the port that went down (PORTS-1 x V elements), h1's none.
#
#   bench/host-pvst-scale.sh [--stp-host PATH] [--vlans "1000 4094"] [--ports N]
#                            [--idle SECONDS] [--hello S] [--no-drops] [--logs DIR]
#
# --no-drops fails the run when a frame was dropped by a full socket buffer.
# Needs root, network namespaces and nft (exit 77 without them) and a built stp-host
# (default build/stp-host). Exit 1 when a tree does not settle as expected. Not run by
# ctest (tests/host/netns-pvst-vlans.sh runs it with 1000 VLANs); it removes everything
# it made, also on Ctrl-C.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STP_HOST=$ROOT/build/stp-host
VLAN_COUNTS="1000 4094"
PORTS=4
IDLE=20
HELLO=2
LOGS=
NO_DROPS=
while [ $# -gt 0 ]; do
   case $1 in
   --stp-host) STP_HOST=$(realpath "$2"); shift 2 ;;
   --vlans) VLAN_COUNTS=$2; shift 2 ;;
   --ports) PORTS=$2; shift 2 ;;
   --idle) IDLE=$2; shift 2 ;;
   --hello) HELLO=$2; shift 2 ;;
   --logs) LOGS=$2; shift 2 ;;
   --no-drops) NO_DROPS=1; shift ;;
   *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
   esac
done
[ -x "$STP_HOST" ] || { echo "no stp-host at $STP_HOST (build it, or --stp-host PATH)"; exit 2; }
[ "$PORTS" -ge 2 ] || { echo "--ports: at least 2"; exit 2; }
NS_PREFIX=${NS_PREFIX:-stpv$$}
. "$ROOT/tests/host/netns-lib.sh"
ns_require
STATUS="$ROOT/bench/pvst-status.py"
NS_WORK=
cleanup() {
   ns_cleanup
   [ -n "$NS_WORK" ] || return 0
   if [ -n "$LOGS" ]; then
      mkdir -p "$LOGS"
      for n in h1 h2; do cp "$NS_WORK/$n/log" "$LOGS/$n-$V.log" 2>/dev/null || true; done
   fi
   rm -rf "$NS_WORK"
   NS_WORK=
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
seconds() { python3 -c "import sys; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$1" "$2"; }
# CPU seconds of a host and the children it waited for (utime stime cutime cstime).
cpu_s() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15 + $16 + $17) / hz}' "/proc/$1/stat"; }
# Frames the kernel dropped on a host's packet sockets (full receive buffers), in all.
socket_drops() {
   in_ns "$1" ss -0 -m | sed -n 's/.*,d\([0-9]*\)).*/\1/p' | awk '{s += $1} END {print s + 0}'
}
status_kb() { awk -v f="$2" '$1 == f":" {print $2}' "/proc/$1/status"; }
blocked_count() {
   in_ns "$1" nft -j list set bridge stp_host_br0_trees blocked |
      python3 -c 'import json, sys
set_ = next(x["set"] for x in json.load(sys.stdin)["nftables"] if "set" in x)
print(len(set_.get("elem", [])))'
}
# every ROLE:STATE FIRST LAST: "eFIRST:ROLE:STATE,...,eLAST:ROLE:STATE"
every() { local i out=; for i in $(seq "$2" "$3"); do out+="${out:+,}e$i:$1"; done; echo "$out"; }
# settled SINCE TIMEOUT H1-SPEC H2-SPEC: seconds from SINCE to both hosts' trees as given.
settled() {
   python3 "$STATUS" "$1" "$2" $((2 * HELLO + 1)) "$V" "$NS_WORK/h1/status.json=$3" \
      "$NS_WORK/h2/status.json=$4"
}
fail() { echo "FAIL (V=$V): $*"; for n in h1 h2; do echo "--- $n log"; tail -20 "$NS_WORK/$n/log"; done; exit 1; }
check_blocked() {
   local got
   got=$(blocked_count "$1") || fail "$1: no per-tree nftables set"
   [ "$got" -eq "$2" ] || fail "$1: the per-tree set blocks $got port-VLANs, not $2"
}

rows=()
for V in $VLAN_COUNTS; do
   NS_WORK=$(mktemp -d)
   ns_switch h1
   ns_switch h2
   ports=
   for i in $(seq 1 "$PORTS"); do
      ns_link h1 e$i h2 e$i
      ports+="[port e$i]"$'\n'
   done
   for n in h1 h2; do in_ns $n ip link set br0 up; done
   declare -A PRIORITY=([h1]=4096 [h2]=32768) ADDRESS=([h1]=01 [h2]=02)
   t=$(now)
   for n in h1 h2; do
      ns_host $n "[bridge]
bridge = br0
address = 02:00:00:00:00:${ADDRESS[$n]}
protocol = pvst
vlans = 1-$V
priority = ${PRIORITY[$n]}
hello-time = $HELLO
$ports"
   done
   for n in h1 h2; do
      wait_for 120 ns_show $n || fail "$n did not start"
   done
   start=$(seconds "$t" "$(now)")

   # Convergence: every link comes up at once.
   t=$(now)
   for n in h1 h2; do for i in $(seq 1 "$PORTS"); do in_ns $n ip link set e$i up; done; done
   converge=$(settled "$t" 300 "$(every designated:forwarding 1 "$PORTS")" \
      "e1:root:forwarding,$(every alternate:discarding 2 "$PORTS")") || fail "did not converge"
   check_blocked h1 0
   check_blocked h2 $(((PORTS - 1) * V))

   # What show and the status file make of it.
   t=$(now); json_bytes=$(ns_show h2 --json | wc -c); json_s=$(seconds "$t" "$(now)")
   t=$(now); text_bytes=$(ns_show h2 | wc -c); text_s=$(seconds "$t" "$(now)")
   file_bytes=$(stat -c %s "$NS_WORK/h2/status.json")
   [ "$json_bytes" -gt 2 ] || fail "show --json gave nothing"

   # A hello round of the settled tree.
   cpu=()
   for n in h1 h2; do cpu+=("$(cpu_s "${HOST_PID[$n]}")"); done
   t=$(now)
   sleep "$IDLE"
   t1=$(now)
   hello=() rss=()
   for k in 0 1; do
      n=h$((k + 1)) pid=${HOST_PID[h$((k + 1))]}
      hello+=("$(python3 -c "import sys
cpu, span, hello = float(sys.argv[2]) - float(sys.argv[1]), float(sys.argv[3]), float(sys.argv[4])
print('%.1f ms, %.1f%%' % (cpu / (span / hello) * 1000, cpu / span * 100))" \
         "${cpu[$k]}" "$(cpu_s "$pid")" "$(seconds "$t" "$t1")" "$HELLO")")
      rss+=("$(($(status_kb "$pid" VmRSS) / 1024)) (peak $(($(status_kb "$pid" VmHWM) / 1024)))")
   done

   # The root port's link fails.
   t=$(now)
   in_ns h1 ip link set e1 down
   failover=$(settled "$t" 120 "$(every designated:forwarding 2 "$PORTS")" \
      "e2:root:forwarding$([ "$PORTS" -gt 2 ] && echo ,)$(every alternate:discarding 3 "$PORTS")") ||
      fail "the alternate did not take over"
   # e1 down there is blocked in every VLAN too.
   check_blocked h2 $(((PORTS - 1) * V))

   drops="$(socket_drops h1) / $(socket_drops h2)"
   echo "V=$V: start ${start} s, convergence ${converge} s, failover ${failover} s," \
      "hello round h1 ${hello[0]}, h2 ${hello[1]}, RSS/peak MB h1 ${rss[0]}, h2 ${rss[1]}," \
      "show --json ${json_bytes} B in ${json_s} s, show ${text_bytes} B in ${text_s} s, status file ${file_bytes} B," \
      "frames dropped by full socket buffers h1 / h2: $drops"
   # A BPDU lost to a full buffer ages a tree's information out: the tree moves for nothing.
   [ -z "$NO_DROPS" ] || [ "$drops" = "0 / 0" ] || fail "frames dropped by full socket buffers (h1 / h2): $drops"
   rows+=("| $V | $start | $converge | $failover | ${hello[0]} / ${hello[1]} | ${rss[0]} / ${rss[1]} | $((json_bytes / 1024)) KB, $json_s s | $((text_bytes / 1024)) KB, $text_s s | $drops |")
   cleanup
done

cat <<REPORT

PVST, $PORTS ports between two stp-hosts on veth, hello $HELLO s; $(nproc) CPUs, kernel $(uname -r).
Times in seconds; CPU of a hello round over $IDLE s settled (with the nft runs waited
for), per round and as a share of one core; memory VmRSS (peak VmHWM) in MB; h1 / h2.

| VLANs | start | convergence | failover | hello round CPU | memory | show --json | show | socket drops |
| --- | --- | --- | --- | --- | --- | --- | --- | --- |
$(printf '%s\n' "${rows[@]}")
REPORT
