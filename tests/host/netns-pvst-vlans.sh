#!/usr/bin/env bash
# PVST with 1000 VLANs over four links between two stp-hosts: every VLAN's tree settles
# (h1 the root, h2's first link its root port, the others alternates), the per-tree
# nftables set blocks exactly the alternates in every VLAN, when the root port's link
# fails the next link takes over in every VLAN, and no BPDU is lost to a full socket
# buffer (a hello round of 1000 VLANs overflows the kernel's default one). The same run
# as bench/host-pvst-scale.sh, small enough for the test suite.
set -euo pipefail
STP_HOST=${1:?usage: $0 path/to/stp-host}
HERE=$(cd "$(dirname "$0")" && pwd)
exec "$HERE/../../bench/host-pvst-scale.sh" --stp-host "$STP_HOST" --vlans 1000 --idle 2 --no-drops
