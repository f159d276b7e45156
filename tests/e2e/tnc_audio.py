#!/usr/bin/env python3
"""Turns KISS frames (as kissframe writes them, one file each) into the monitor-format
lines of the packet generator: SOURCE>DEST:INFO with every information byte written as
<0xNN>. The addresses are those of the frames (QUILL5-11 to TLM).

usage: tnc_audio.py FRAME-FILE..."""
import sys

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD


def unkiss(data):
    """The frame between the first two FENDs as the monitor's de-framer stores it, without
    the command byte: FESC TFEND gives FEND, FESC TFESC gives FESC, FESC before another
    byte stores neither; None for a frame whose bytes end in FESC (a FEND is never data:
    the FEND after the escape ends the frame, and the monitor drops it)."""
    start = data.index(FEND) + 1
    while start < len(data) and data[start] == FEND:
        start += 1
    end = data.index(FEND, start)
    out, esc = bytearray(), False
    for b in data[start:end]:
        if esc:
            if b in (TFEND, TFESC):
                out.append(FEND if b == TFEND else FESC)
            esc = False
        elif b == FESC:
            esc = True
        else:
            out.append(b)
    return None if esc else bytes(out[1:])  # the command byte goes


for name in sys.argv[1:]:
    frame = unkiss(open(name, "rb").read())
    if frame is None:
        sys.exit("tnc_audio.py: %s: the frame ends in an escape" % name)
    info = frame[16:]  # two addresses of 7 bytes, control and protocol identifier
    print("QUILL5-11>TLM:" + "".join("<0x%02x>" % b for b in info))
