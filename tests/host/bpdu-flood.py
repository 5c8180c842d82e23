#!/usr/bin/env python3
"""Sends well-formed RST BPDUs out of one interface at a steady rate.

    bpdu-flood.py IFNAME [--rate FRAMES-PER-SECOND] [--seconds S] [--priority P]

The BPDUs claim a designated port of bridge P.02:00:00:00:00:99 (default priority 61440,
worse than any bridge of the tests) as its own root, so that what they say changes no
tree: only their number counts. Frames go out in bursts kept on the rate's schedule; a
send the interface refuses (taken down under the flood) is counted and the flood goes
on. Prints what it sent on standard output.
"""
import argparse
import errno
import socket
import struct
import time

GROUP = bytes.fromhex("0180c2000000")
SOURCE = bytes.fromhex("020000000099")


def rst_bpdu(priority):
    bridge = struct.pack("!H", priority) + SOURCE
    body = struct.pack("!HBBB", 0, 2, 2, 0x3C)  # protocol 0, RSTP, RST BPDU, designated forwarding
    body += bridge + struct.pack("!I", 0) + bridge + struct.pack("!H", 0x8001)
    body += struct.pack("!HHHHB", 0, 20 * 256, 2 * 256, 15 * 256, 0)  # ages, hello, delay; v1 length
    llc = bytes((0x42, 0x42, 0x03))
    frame = GROUP + SOURCE + struct.pack("!H", len(llc) + len(body)) + llc + body
    return frame + bytes(max(0, 60 - len(frame)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ifname")
    ap.add_argument("--rate", type=float, default=50000)
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--priority", type=int, default=61440)
    a = ap.parse_args()
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    sock.bind((a.ifname, 0))
    frame = rst_bpdu(a.priority)
    sent = refused = 0
    start = time.monotonic()
    end = start + a.seconds
    while True:
        now = time.monotonic()
        if now >= end:
            break
        due = int((now - start) * a.rate)
        if due <= sent + refused:
            time.sleep(0.0005)
            continue
        for _ in range(due - sent - refused):
            try:
                sock.send(frame)
                sent += 1
            except OSError as e:
                if e.errno not in (errno.ENETDOWN, errno.ENXIO, errno.ENOBUFS, errno.EAGAIN):
                    raise
                refused += 1
    elapsed = time.monotonic() - start
    print("sent %d BPDUs in %.1f s (%.0f a second), %d refused by the interface" %
          (sent, elapsed, (sent + refused) / elapsed, refused))


if __name__ == "__main__":
    main()
