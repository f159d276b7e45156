#!/usr/bin/env python3
"""Packet objects as stations publish them, one JSON text to a line, for the hub's tests.

  hub_messages.py good FIRST LAST STATION [EVERY]
      the frames FIRST..LAST of a pass (packet times T0 + 2 s apart), every EVERY-th
      of them (default each), heard by STATION
  hub_messages.py sat CONFIG SATNUM SOURCE FIRST LAST STATION
      the same for the satellite SATNUM ("3": Quill-3) of configuration CONFIG, its
      frames sent from SOURCE ("QUILL3-11"), each to a line as its packet object
  hub_messages.py bad KIND
      one message that the hub must refuse: nul-station, nul-sample (a name holding
      U+0000), foreign (frame 7 of the pass sent from another address, its check
      good), refused (a frame heard by N0REFUSE, which a test's database refuses)
"""
import base64
import json
import sys
import time

T0 = 1797800700  # 2026-12-20 21:05:00 UTC


def crc(data):
    reg = 0
    for b in data:
        reg ^= b << 8
        for _ in range(8):
            reg = ((reg << 1) ^ 0x1021) & 0xFFFF if reg & 0x8000 else (reg << 1) & 0xFFFF
    return reg


def address(call, ssid, last):
    field = bytes(ord(c) << 1 for c in call.ljust(6))
    return field + bytes([0x60 | ssid << 1 | (1 if last else 0)])


def frame(t, source=("QUILL5", 11)):
    packet = t.to_bytes(4, "little") + bytes.fromhex("0020e8030208dc054020550a")
    packet += crc(packet).to_bytes(2, "big")
    return address("TLM", 0, False) + address(*source, True) + b"\x03\xf0" + packet


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def message(t, station, source=("QUILL5", 11), sample_name="Battery voltage", satellite="Quill-5",
            config="orb5mon"):
    ms = (t + 1) * 1000 + sum(map(ord, station)) % 1000
    return json.dumps({
        "time": iso(t), "satellite": satellite, "config": config,
        "samples": [{"channel": 0, "name": sample_name, "raw": 1000, "value": 4.88, "units": "V",
                     "limit": "low"}],
        "bits": [], "station": station, "frame": base64.b64encode(frame(t, source)).decode(),
        "received": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ms // 1000)) + ".%03dZ" % (ms % 1000)})


def main():
    if sys.argv[1] == "good":
        first, last, station = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
        every = int(sys.argv[5]) if len(sys.argv) > 5 else 1
        for i in range(first, last + 1):
            if i % every == 0:
                print(message(T0 + 2 * i, station))
    elif sys.argv[1] == "sat":
        config, satnum, source = sys.argv[2], sys.argv[3], sys.argv[4].split("-")
        first, last, station = int(sys.argv[5]), int(sys.argv[6]), sys.argv[7]
        for i in range(first, last + 1):
            print(message(T0 + 2 * i, station, source=(source[0], int(source[1])),
                          satellite="Quill-" + satnum, config=config))
    elif sys.argv[1] == "bad":
        kind = sys.argv[2]
        if kind == "nul-station":
            print(message(T0 + 5000, "N0\x00NUL"))
        elif kind == "nul-sample":
            print(message(T0 + 5002, "N0AAA", sample_name="Battery\x00voltage"))
        elif kind == "foreign":
            print(message(T0 + 14, "N0AAA", source=("N0CALL", 1)))
        elif kind == "refused":
            print(message(T0 + 6000, "N0REFUSE"))
        else:
            raise SystemExit(__doc__)
    else:
        raise SystemExit(__doc__)


main()
