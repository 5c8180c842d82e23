#!/usr/bin/env bash
# Control clients that misbehave while the root sends its hellos:
#
#   h1 (root, hello 2 s) e1 ---- e1 h2 (a plain Linux bridge; its capture times the hellos)
#
# h1 runs MSTP with 64 MSTIs on e1 and 31 more ports (veth pairs of its own), so that `show --json` answers with
# more than a socket buffer holds. Six idle clients, one that trickles "show json" a byte
# every 0.5 s and one that asks for `show --json` and never reads stay connected for 12 s:
# the hellos h2 hears keep their interval (none more than 3 s after the one before), a
# well-behaved `stp-host show` is answered meanwhile, and the host drops each of the
# misbehaving clients.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/netns-lib.sh"
ns_require dumpcap python3
NS_WORK=$(mktemp -d)
trap 'ns_cleanup; rm -rf "$NS_WORK"' EXIT
fail() { echo "FAIL: $*"; ns_dump h1; exit 1; }

ns_pair
ports=$'[port e1]'
for i in $(seq 1 31); do
   in_ns h1 ip link add d$i type veth peer name x$i
   in_ns h1 ip link set d$i master br0
   ports+=$'\n'"[port d$i]"
done
instances=$'[mst]\nname = big'
for i in $(seq 1 64); do instances+=$'\n'"instance $i = $((i + 1))"; done
printf -v conf '[bridge]\nbridge = br0\naddress = 02:00:00:00:00:01\nprotocol = mstp\npriority = 4096\nhello-time = 2\nforward-delay = 4\nmax-age = 6\n%s\n%s' \
   "$instances" "$ports"
ns_host h1 "$conf"
ns_links_up
wait_for 30 ns_show h1 || fail "h1 does not answer"
wait_for 30 sh -c "'$STP_HOST' show --json --ctl '$NS_WORK/h1/ctl' | grep -q '\"role\": *\"designated\"'" \
   || fail "h1's ports did not start"
size=$(ns_show h1 --json | wc -c)
echo "show --json answers $size bytes"
[ "$size" -gt 300000 ] || fail "the answer ($size bytes) would fit a socket buffer"

ns_capture h2 "$NS_WORK/hellos.pcapng" e1 || fail "no capture"
sleep 2
python3 - "$NS_WORK/h1/ctl" > "$NS_WORK/clients" 2>&1 <<'CLIENTS' &
import socket, sys, time
path = sys.argv[1]
def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s
start = time.monotonic()
idle = [connect() for _ in range(6)]
never_reads = connect()
never_reads.sendall(b"show json\n")
trickler = connect()
try:
    for byte in b"show json\n":
        trickler.send(bytes([byte]))
        time.sleep(0.5)
except OSError:
    pass  # dropped before the line was whole
time.sleep(max(0.0, 12 - (time.monotonic() - start)))
def dropped(s):
    s.setblocking(False)
    got = 0
    try:
        while True:
            data = s.recv(1 << 20)
            if not data:
                return True, got
            got += len(data)
    except BlockingIOError:
        return False, got
    except ConnectionResetError:
        return True, got
for name, s in [("idle %d" % i, c) for i, c in enumerate(idle)] + [("never-reading", never_reads), ("trickling", trickler)]:
    closed, got = dropped(s)
    print("%s: %s after %d bytes" % (name, "dropped" if closed else "STILL CONNECTED", got))
CLIENTS
clients=$!
BG_PIDS+=($clients)
sleep 1
ns_show h1 > "$NS_WORK/show" || fail "no answer to a well-behaved show beside the others"
grep -q '^CIST' "$NS_WORK/show" || fail "show answered: $(head -3 "$NS_WORK/show")"
echo "a well-behaved show was answered beside them"
wait "$clients" || true
cat "$NS_WORK/clients"
sleep 2
ns_capture_stop

times=$(tshark -r "$NS_WORK/hellos.pcapng" -Y "stp && eth.src == 02:00:00:00:00:01 || stp && eth.src == $(in_ns h1 cat /sys/class/net/e1/address)" \
   -T fields -e frame.time_epoch 2>/dev/null)
gaps=$(echo "$times" | awk 'NR > 1 { printf "%.2f ", $1 - last } { last = $1 }')
echo "hello intervals (s): $gaps"
count=$(echo "$times" | grep -c . || true)
[ "$count" -ge 6 ] || fail "only $count hellos in the capture"
echo "$gaps" | awk '{ for (i = 1; i <= NF; i++) if ($i > 3.0) exit 1 }' || fail "a hello came late"
grep -q "STILL CONNECTED" "$NS_WORK/clients" && fail "a misbehaving client was never dropped"
echo PASS
