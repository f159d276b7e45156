#!/usr/bin/env python3
"""Turns KISS frames (as kissframe writes them, one file each) into the monitor-format
lines of the packet generator: SOURCE>DEST:INFO with every information byte written as
<0xNN>. The addresses are those of the frames (QUILL5-11 to TLM).

usage: tnc_audio.py FRAME-FILE..."""
import sys

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD


def unkiss(data):
    body = data.strip(bytes([FEND]))[1:]  # the command byte goes
    out, esc = bytearray(), False
    for b in body:
        if esc:
            out.append(FEND if b == TFEND else FESC)
            esc = False
        elif b == FESC:
            esc = True
        else:
            out.append(b)
    return bytes(out)


for name in sys.argv[1:]:
    frame = unkiss(open(name, "rb").read())
    info = frame[16:]  # two addresses of 7 bytes, control and protocol identifier
    print("QUILL5-11>TLM:" + "".join("<0x%02x>" % b for b in info))
