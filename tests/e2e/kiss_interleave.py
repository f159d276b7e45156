#!/usr/bin/env python3
"""Interleaves the KISS frames of several streams into one, for a station that hears
several satellites: usage kiss_interleave.py OUT STREAM[:CALL]... Each STREAM is a file of
KISS bytes (what comes before its first FEND, a TNC's echo, is left out); with :CALL the
frames whose source call is QUILL5 get CALL (six characters at most) in its place. The
packet check covers the information field only, so it stays right. OUT gets one frame of
each stream in turn, in the streams' order, until all have ended."""
import sys

FEND = 0xC0
FROM = b"QUILL5"


def frames(path):
    data = open(path, "rb").read()
    first = data.find(bytes([FEND]))
    return [bytearray(f) for f in data[first:].split(bytes([FEND])) if f] if first >= 0 else []


def shifted(call):
    return bytes((c << 1) for c in call.ljust(6).encode())


def main():
    out = sys.argv[1]
    streams = []
    for arg in sys.argv[2:]:
        path, _, call = arg.partition(":")
        fs = frames(path)
        if call:
            # The command byte, the destination's seven bytes, then the source's call.
            for f in fs:
                if len(f) > 14 and bytes(f[8:14]) == shifted(FROM.decode()):
                    f[8:14] = shifted(call)
        streams.append(fs)
    with open(out, "wb") as o:
        for i in range(max(len(s) for s in streams)):
            for s in streams:
                if i < len(s):
                    o.write(bytes([FEND]) + bytes(s[i]) + bytes([FEND]))


main()
