# Shared by the namespace tests and the demo: switches in network namespaces joined by
# veth pairs, each a Linux bridge, driven by stp-host or by the kernel's own 802.1D STP.
# Everything made is named with $NS_PREFIX and removed by ns_cleanup.

NS_PREFIX=${NS_PREFIX:-stpt$$}
NS_LIST=()
HOST_PIDS=()
declare -A HOST_PID # by switch
BG_PIDS=() # captures and generators, stopped before the hosts

ns() { echo "${NS_PREFIX}$1"; }
in_ns() { local n=$1; shift; ip netns exec "$(ns "$n")" "$@"; }

# Exits 77 (skipped) with the reason when namespaces cannot be used here, or when nft,
# tshark or one of the tools named cannot be found.
ns_require() {
   if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root (network namespaces, veth)"; exit 77; fi
   if ! ip netns add "${NS_PREFIX}probe" 2>/dev/null; then
      echo "SKIP: network namespaces are not available"; exit 77
   fi
   ip netns del "${NS_PREFIX}probe"
   for tool in nft tshark "$@"; do
      command -v $tool >/dev/null || { echo "SKIP: $tool is missing (scripts/install-deps)"; exit 77; }
   done
}

ns_cleanup() {
   local pid
   ns_capture_stop
   for pid in "${HOST_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
   for pid in "${HOST_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
   HOST_PIDS=()
   HOST_PID=()
   local n
   for n in "${NS_LIST[@]}"; do ip netns del "$(ns "$n")" 2>/dev/null || true; done
   NS_LIST=()
}

# ns_switch NAME: a namespace with bridge br0 (kernel STP off until told otherwise).
ns_switch() {
   ip netns add "$(ns "$1")"
   NS_LIST+=("$1")
   in_ns "$1" ip link set lo up
   in_ns "$1" ip link add br0 type bridge stp_state 0
   in_ns "$1" ip link set br0 up
}

# ns_link A IFA B IFB: a veth pair between two switches, each end a port of br0.
ns_link() {
   local tmp="${NS_PREFIX: -6}$RANDOM"
   ip link add "a$tmp" type veth peer name "b$tmp"
   ip link set "a$tmp" netns "$(ns "$1")"
   ip link set "b$tmp" netns "$(ns "$3")"
   in_ns "$1" ip link set "a$tmp" name "$2"
   in_ns "$3" ip link set "b$tmp" name "$4"
   in_ns "$1" ip link set "$2" master br0
   in_ns "$3" ip link set "$4" master br0
}

# ns_pair: two switches, h1 and h2, joined by one veth pair, e1 on each side.
ns_pair() {
   ns_switch h1
   ns_switch h2
   ns_link h1 e1 h2 e1
}

ns_links_up() {
   local n i
   for n in "${NS_LIST[@]}"; do
      for i in $(in_ns "$n" ls /sys/class/net); do in_ns "$n" ip link set "$i" up; done
   done
}

# ns_kernel_stp NAME PRIORITY: br0 runs the kernel's 802.1D STP with short times.
ns_kernel_stp() {
   in_ns "$1" ip link set br0 type bridge stp_state 1 priority "$2" hello_time 100 \
      max_age 600 forward_delay 400
}

# ns_host NAME CONFIG-TEXT: stp-host runs in the switch with that configuration.
ns_host() {
   local dir="$NS_WORK/$1"
   mkdir -p "$dir"
   printf '%s\n' "$2" > "$dir/stp.conf"
   : > "$dir/log"
   ns_host_start "$1"
}

# ns_host_start NAME: the switch's stp-host starts (again) with its configuration; its
# event log goes on.
ns_host_start() {
   local dir="$NS_WORK/$1"
   ip netns exec "$(ns "$1")" "$STP_HOST" --config "$dir/stp.conf" --ctl "$dir/ctl" --status "$dir/status.json" \
      >> "$dir/log" 2>&1 &
   HOST_PIDS+=($!)
   HOST_PID[$1]=$!
}

# ns_host_kill NAME: the switch's stp-host is killed with SIGKILL.
ns_host_kill() {
   kill -KILL "${HOST_PID[$1]}"
   wait "${HOST_PID[$1]}" 2>/dev/null || true
}

ns_show() { in_ns "$1" "$STP_HOST" show --ctl "$NS_WORK/$1/ctl" "${@:2}"; }

# A field of the kernel bridge: ns_kernel NAME root_id
ns_kernel() { in_ns "$1" cat "/sys/class/net/br0/bridge/$2"; }
# The Linux bridge state of a port, as `bridge link` prints it.
ns_port_state() {
   in_ns "$1" bridge link show dev "$2" | sed -n 's/.* state \([a-z]*\) .*/\1/p'
}

# wait_for SECONDS COMMAND...: true once the command succeeds.
wait_for() {
   local deadline=$(( $(date +%s) + $1 )); shift
   while ! "$@" >/dev/null 2>&1; do
      [ "$(date +%s)" -ge "$deadline" ] && return 1
      sleep 0.2
   done
}

# ns_capture NAME PCAP IF...: the frames of those interfaces of the switch are written to
# PCAP until ns_capture_stop; returns once the capture runs.
ns_capture() {
   local n=$1 file=$2 args=() i
   shift 2
   for i in "$@"; do args+=(-i "$i"); done
   ip netns exec "$(ns "$n")" dumpcap -q "${args[@]}" -w "$file" >/dev/null 2>"$file.log" &
   BG_PIDS+=($!)
   wait_for 10 test -s "$file"
}

# Also what ns_cleanup stops first. A background job of a script ignores SIGINT: TERM.
ns_capture_stop() {
   local pid
   for pid in "${BG_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
   for pid in "${BG_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
   BG_PIDS=()
}

# ns_check_bpdus PCAP MIN-COUNT VERSION [DISPLAY-FILTER]: the capture holds at least
# MIN-COUNT BPDUs (those the filter selects), all of that protocol version (0 802.1D,
# 2 RSTP, 3 MSTP), and tshark finds no malformed frame nor error in the capture. Prints
# what it found; false on a fault.
ns_check_bpdus() {
   local file=$1 min=$2 version=$3 filter=${4:-stp}
   local count malformed versions
   count=$(tshark -r "$file" -Y "$filter" 2>/dev/null | wc -l)
   malformed=$(tshark -r "$file" -Y "_ws.malformed || _ws.expert.severity >= error" \
      2>/dev/null | wc -l)
   versions=$(tshark -r "$file" -Y "$filter" -T fields -e stp.version 2>/dev/null | sort -u | tr '\n' ' ')
   echo "tshark: $count BPDUs in $(basename "$file"), $malformed malformed, versions ${versions:-none}"
   [ "$count" -ge "$min" ] && [ "$malformed" -eq 0 ] && [ "$versions" = "$version " ]
}

# The kernel's packet counters of an interface: ns_counter NAME IF rx_packets
ns_counter() { in_ns "$1" cat "/sys/class/net/$2/statistics/$3"; }

# ns_conf PROTOCOL ADDRESS-BYTE PRIORITY SECTIONS: a host's configuration for br0 with
# the tests' short bridge times (hello 1 s, forward delay 4 s, max age 6 s), bridge
# address 02:00:00:00:00:ADDRESS-BYTE; SECTIONS come after those eight lines (further
# [bridge] keys first, if any).
ns_conf() {
   printf '[bridge]\nbridge = br0\naddress = 02:00:00:00:00:%s\nprotocol = %s\npriority = %s\n' "$2" "$1" "$3"
   printf 'hello-time = 1\nforward-delay = 4\nmax-age = 6\n%s\n' "$4"
}

# ns_dump NAME...: what a failing test shows of each host: the end of its event log, its
# "show", the addresses its Linux bridge learned, its bridge ports' kernel states and its
# nftables rules (the gate).
ns_dump() {
   local n
   for n in "$@"; do
      echo "--- $n log"; tail -40 "$NS_WORK/$n/log" || true
      echo "--- $n show"; ns_show "$n" || true
      echo "--- $n learned addresses"; in_ns "$n" bridge fdb show br br0 dynamic || true
      echo "--- $n bridge ports"; in_ns "$n" bridge link show || true
      echo "--- $n nftables"; in_ns "$n" nft list ruleset || true
   done
}

# ns_broadcast LABEL FROM MIN-TOTAL SWITCH...: one frame to the broadcast address (local
# experimental EtherType 88b5) sent from FROM's bridge, counted on every interface that
# is up of every SWITCH over $BROADCAST_SECONDS (default three) seconds. Calls `fail` (the test's own) when an interface
# carried it more than once (a storm), when a switch other than FROM did not get it on its
# bridge once, or when fewer than MIN-TOTAL interfaces carried it.
ns_broadcast() {
   local label=$1 from=$2 min=$3 n counts total=0 i c
   shift 3
   for n in "$@"; do
      # A capture takes only interfaces that are up.
      ns_capture $n "$NS_WORK/$label-$n.pcapng" $(in_ns $n ip -br link show up | sed -n 's/^\(br0\|e[0-9]*\)@*[^ ]* .*/\1/p') \
         || fail "$n: no capture"
   done
   in_ns $from python3 - <<'SEND'
import socket
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("br0", 0))
s.send(b"\xff" * 6 + bytes.fromhex("020000000022") + b"\x88\xb5" + b"storm check".ljust(46, b"."))
SEND
   sleep "${BROADCAST_SECONDS:-3}"
   ns_capture_stop
   for n in "$@"; do
      counts=$(tshark -r "$NS_WORK/$label-$n.pcapng" -Y "eth.type == 0x88b5" -T fields -e frame.interface_name \
         2>/dev/null | sort | uniq -c | awk '{print $2 "=" $1}' | tr '\n' ' ')
      echo "$label: $n carried the broadcast on: ${counts:-nothing}"
      for i in $counts; do
         c=${i#*=}
         total=$((total + c))
         [ "$c" -le 1 ] || fail "$label: $n's ${i%=*} carried the broadcast $c times: a storm"
      done
      if [ $n != $from ] && [[ " $counts" != *" br0=1 "* ]]; then
         ns_broadcast_missed "$label: the broadcast did not reach $n's bridge once" || return 1
      fi
   done
   if [ $total -lt "$min" ]; then
      ns_broadcast_missed "$label: the broadcast crossed only $total interfaces" || return 1
   fi
}

# A missed broadcast fails the test, unless ns_broadcast_within is still waiting for the
# network to settle: then ns_broadcast returns 1. A storm always fails at once.
ns_broadcast_missed() {
   [ -n "${NS_BROADCAST_RETRYING:-}" ] || fail "$1"
   echo "$1; trying again"
   return 1
}

# ns_broadcast_within SECONDS LABEL FROM MIN-TOTAL SWITCH...: ns_broadcast, sent again
# each second until it reaches every switch or SECONDS passed, for a network that is
# still converging after a change; the last try fails as ns_broadcast does.
ns_broadcast_within() {
   local deadline=$(( $(date +%s) + $1 )) label=$2 try=1
   shift 2
   while [ "$(date +%s)" -lt "$deadline" ]; do
      NS_BROADCAST_RETRYING=1 ns_broadcast "$label-$try" "$@" && return 0
      try=$((try + 1))
      sleep 1
   done
   ns_broadcast "$label-$try" "$@"
}
