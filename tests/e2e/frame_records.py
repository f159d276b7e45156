#!/usr/bin/env python3
"""The frames that an output of the monitor carried, turned into the archive records they
make (the packet after the 16 bytes of addresses, control and PID, before the two check
bytes, behind its length in two bytes, least significant first), for comparison with the
archives byte for byte:

  frame_records.py kiss STREAM DIR   the KISS stream a client of the KISS server got:
                                     DIR/SOURCE.rec for each source address heard
                                     (QUILL5-11.rec), its frames' records in order
  frame_records.py sids POSTS DIR    the SiDS posts that sids_server.py kept (path /sids):
                                     DIR/NORAD-SOURCE.rec, each frame by the noradID it
                                     was posted with and the source address it carries
  frame_records.py mqtt FILE DIR     MQTT's packet objects, one a line: DIR/SOURCE.rec of
                                     their frames (base64 in "frame")
  frame_records.py alerts POSTS      the limit alerts posted (path /alert; not the
                                     station's alerts), one line each:
                                     config, time, channel, state

A frame that is not a whole AX.25 frame of a packet ends the run with status 1."""
import base64
import json
import os
import sys

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD


def source(frame):
    call = "".join(chr(b >> 1) for b in frame[7:13]).rstrip()
    return "%s-%d" % (call, frame[13] >> 1 & 15)


def record(frame):
    if len(frame) < 16 + 2 + 1:
        raise SystemExit("frame_records: a frame of %d bytes" % len(frame))
    packet = frame[16:-2]
    return len(packet).to_bytes(2, "little") + packet


def unescape(body):
    out, i = bytearray(), 0
    while i < len(body):
        b = body[i]
        if b == FESC:
            i += 1
            nxt = body[i] if i < len(body) else None
            if nxt not in (TFEND, TFESC):
                raise SystemExit("frame_records: a bad escape")
            b = FEND if nxt == TFEND else FESC
        out.append(b)
        i += 1
    return bytes(out)


def write(groups, d):
    os.makedirs(d, exist_ok=True)
    for key, recs in groups.items():
        with open(os.path.join(d, key + ".rec"), "wb") as f:
            f.write(b"".join(recs))


def main():
    mode = sys.argv[1]
    groups = {}
    if mode == "kiss":
        for part in open(sys.argv[2], "rb").read().split(bytes([FEND])):
            if not part:
                continue
            data = unescape(part)
            if data[0] != 0:
                raise SystemExit("frame_records: KISS command %d" % data[0])
            frame = data[1:]
            groups.setdefault(source(frame), []).append(record(frame))
        write(groups, sys.argv[3])
    elif mode == "sids":
        for line in open(sys.argv[2]):
            post = json.loads(line)
            if post["path"] != "/sids":
                continue
            fields = dict(post["fields"])
            frame = bytes.fromhex(fields["frame"])
            groups.setdefault(fields["noradID"] + "-" + source(frame), []).append(record(frame))
        write(groups, sys.argv[3])
    elif mode == "mqtt":
        for line in open(sys.argv[2]):
            frame = base64.b64decode(json.loads(line)["frame"], validate=True)
            groups.setdefault(source(frame), []).append(record(frame))
        write(groups, sys.argv[3])
    elif mode == "alerts":
        for line in open(sys.argv[2]):
            post = json.loads(line)
            if post["path"] != "/alert":
                continue
            a = json.loads(post["body"])
            if a["kind"] != "limit":
                continue  # a station alert (the link, an output)
            print(a["config"], a["time"], a["channel"], a["state"])
    else:
        raise SystemExit("frame_records: mode " + mode)


if __name__ == "__main__":
    main()
