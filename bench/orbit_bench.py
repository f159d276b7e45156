"""The anchors of orbit_bench.sh, and its 20 made-up satellites.
   orbit_bench.py sets FILE                    writes the 20 sets
   orbit_bench.py prop FILE CALLS              Satrec.sgp4 calls a second
   orbit_bench.py passes FILE FROM DAYS LAT LON ALT
                                               satellite-weeks a second of find_events"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import orbit_sets  # noqa: E402


def sets(path):
    out = []
    for i in range(20):
        height = 350 + 25 * i
        incl = [51.6, 97.5, 65.0, 82.0, 45.0][i % 5]
        out.append(orbit_sets.tle("SAT-%02d" % i, 91000 + i, height, incl, 1e-4,
                                  raan=18.0 * i, anomaly=37.0 * i % 360))
    orbit_sets.write(path, out)


def read(path):
    lines = [l.rstrip("\n") for l in open(path)]
    return [(lines[k], lines[k + 1], lines[k + 2]) for k in range(0, len(lines), 3)]


def prop(path, calls):
    from sgp4.api import Satrec
    sats = [Satrec.twoline2rv(l1, l2) for _, l1, l2 in read(path)]
    jd0 = sats[0].jdsatepoch
    start = time.perf_counter()
    for i in range(calls):
        sats[i % len(sats)].sgp4(jd0, (i % 1440) / 1440.0)
    print("%.0f" % (calls / (time.perf_counter() - start)))


def passes(path, unix_from, days, lat, lon, alt):
    from skyfield.api import EarthSatellite, load, wgs84
    ts = load.timescale(builtin=True)
    sats = [EarthSatellite(l1, l2, n, ts) for n, l1, l2 in read(path)]
    topos = wgs84.latlon(lat, lon, elevation_m=alt)
    t0 = ts.utc(1970, 1, 1, 0, 0, unix_from)
    t1 = ts.utc(1970, 1, 1, 0, 0, unix_from + days * 86400)
    start = time.perf_counter()
    found = 0
    for s in sats:
        t, e = s.find_events(topos, t0, t1, altitude_degrees=0.0)
        found += int((e == 0).sum())
    print("%.3f" % (len(sats) * days / 7.0 / (time.perf_counter() - start)))
    print("%d rises" % found, file=sys.stderr)


if __name__ == "__main__":
    verb = sys.argv[1]
    if verb == "sets":
        sets(sys.argv[2])
    elif verb == "prop":
        prop(sys.argv[2], int(sys.argv[3]))
    else:
        passes(sys.argv[2], *[float(x) for x in sys.argv[3:8]])
