#!/usr/bin/python3
"""The pass report the monitor should have written, made here from what the test knows:
the pass as orbpass predicted it (PASS_JSON), the packets as MQTT carried them with their
reception times (PACKETS, one JSON record a line), the satellite's place at those times
as orbpass gives it in TEME (AT_DIR/<ms>.json), the station and the frames rejected.
Prints the expected JSON line.
Usage: pass_check.py PASS_JSON PACKETS AT_DIR LAT LON ALT REJECTED"""
import json
import math
import sys

A = 6378.137
F = 1.0 / 298.257223563
E2 = F * (2.0 - F)


def gmst(unix):
    t = (unix / 86400.0 + 2440587.5 - 2451545.0) / 36525.0
    s = -6.2e-6 * t ** 3 + 0.093104 * t * t + (876600.0 * 3600.0 + 8640184.812866) * t + 67310.54841
    return math.fmod(math.radians(s) / 240.0, 2 * math.pi) % (2 * math.pi)


def elevation(teme, unix, lat, lon, alt_m):
    g = gmst(unix)
    x = math.cos(g) * teme[0] + math.sin(g) * teme[1]
    y = -math.sin(g) * teme[0] + math.cos(g) * teme[1]
    z = teme[2]
    la, lo = math.radians(lat), math.radians(lon)
    n = A / math.sqrt(1 - E2 * math.sin(la) ** 2)
    h = alt_m / 1000.0
    s = ((n + h) * math.cos(la) * math.cos(lo), (n + h) * math.cos(la) * math.sin(lo), (n * (1 - E2) + h) * math.sin(la))
    d = (x - s[0], y - s[1], z - s[2])
    e = -math.sin(lo) * d[0] + math.cos(lo) * d[1]
    no = -math.sin(la) * math.cos(lo) * d[0] - math.sin(la) * math.sin(lo) * d[1] + math.cos(la) * d[2]
    u = math.cos(la) * math.cos(lo) * d[0] + math.cos(la) * math.sin(lo) * d[1] + math.sin(la) * d[2]
    return math.degrees(math.atan2(u, math.hypot(e, no)))


def seconds(iso):
    import calendar
    import time
    whole, _, frac = iso.rstrip("Z").partition(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) + (float("0." + frac) if frac else 0.0)


def iso(t):
    import time
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(math.floor(t)))


def one(v):
    text = "%.1f" % v
    return "0.0" if text == "-0.0" else text


def main():
    p = json.load(open(sys.argv[1]))["passes"][0]
    lat, lon, alt = float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
    aos, los = seconds(p["aos"]), seconds(p["los"])
    received = []
    for line in open(sys.argv[2]):
        r = json.loads(line)
        ms = int(round(seconds(r["received"]) * 1000))
        if aos <= ms / 1000.0 <= los:
            received.append(ms)
    received.sort()
    times = [ms / 1000.0 for ms in received]
    gaps = [b - a for a, b in zip(times, times[1:])]
    interval = 0.0
    if gaps:
        g = sorted(gaps)
        m = len(g) // 2
        interval = g[m] if len(g) % 2 else (g[m - 1] + g[m]) / 2
    expected = len(times)
    if interval > 0:
        expected = max(expected, int(math.floor((los - aos) / interval + 0.5)))
    longest = los - aos
    if times:
        longest = max([times[0] - aos, los - times[-1]] + gaps)

    def el(ms):
        at = json.load(open("%s/%d.json" % (sys.argv[3], ms)))["teme"]
        return one(elevation((at["x"], at["y"], at["z"]), ms / 1000.0, lat, lon, alt))

    first = last = "null"
    first_el = last_el = "null"
    if times:
        first, last = '"%s"' % iso(times[0]), '"%s"' % iso(times[-1])
        first_el, last_el = el(received[0]), el(received[-1])
    print('{"satellite":"Quill-5","config":"orb5mon","norad":99505,"station":"N0CALL",'
          '"aos":"%s","culmination":"%s","los":"%s","max_elevation":%s,"aos_azimuth":%s,'
          '"culmination_azimuth":%s,"los_azimuth":%s,"frames_heard":%d,"frames_rejected":%s,'
          '"first_frame":%s,"first_elevation":%s,"last_frame":%s,"last_elevation":%s,'
          '"frames_expected":%d,"coverage":%s,"longest_gap_s":%d}'
          % (iso(aos), iso(seconds(p["culmination"])), iso(los), one(p["max_elevation"]),
             one(p["aos_azimuth"]), one(p["culmination_azimuth"]), one(p["los_azimuth"]),
             len(times), sys.argv[7], first, first_el, last, last_el, expected,
             "%.3f" % (len(times) / expected if expected else 0.0), int(math.floor(longest + 0.5))))


main()
