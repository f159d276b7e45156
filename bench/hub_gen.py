#!/usr/bin/env python3
"""Messages of a network of 100 stations for hub_bench.sh, one packet object a line:
FRAMES frames of one pass, each heard by two or three of the stations, every reception
a message as orb5mon publishes it (23 samples, 8 status bits, the frame, the reception
time), on orbtools/<station>/packet's object form.

  hub_gen.py FRAMES SEED > messages
"""
import base64, json, random, sys

HEADER = bytes.fromhex("a8989a404040e0a2aa9298986af603f0")  # TLM <- QUILL5-11, UI, PID F0


def crc16_xmodem(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = (crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def main():
    frames, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    t0 = 1797800700
    out = sys.stdout
    for k in range(frames):
        t = t0 + k
        raws = [rng.randrange(4096) for _ in range(23)]
        words = [0x2000] + raws[:22] + [0x2040, raws[22]]
        packet = t.to_bytes(4, "little") + b"".join(w.to_bytes(2, "little") for w in words)
        crc = crc16_xmodem(packet)
        frame = HEADER + packet + crc.to_bytes(2, "big")
        iso = "%04d-%02d-%02dT%02d:%02d:%02dZ" % __import__("time").gmtime(t)[:6]
        samples = [{"channel": c, "name": "Channel %d" % c, "raw": r, "value": round(r * 0.00488, 5),
                    "units": "V", "limit": "ok"} for c, r in enumerate(raws[:22])]
        samples.append({"channel": 64, "name": "RX status", "raw": raws[22], "value": None, "units": "",
                        "limit": ""})
        bits = [{"channel": 64, "bit": b, "name": "Bit %d" % b, "state": "ON"} for b in range(8)]
        for st in rng.sample(range(100), rng.choice((2, 3))):
            ms = t * 1000 + rng.randrange(1000)
            rec = {"time": iso, "satellite": "Quill-5", "config": "orb5mon", "samples": samples, "bits": bits,
                   "station": "S%03d" % st, "frame": base64.b64encode(frame).decode(),
                   "received": "%s.%03dZ" % (iso[:-1], ms % 1000)}
            out.write(json.dumps(rec, separators=(",", ":")) + "\n")


main()
