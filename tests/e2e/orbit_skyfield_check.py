"""Passes of orbpass against skyfield's find_events: a week of three orbits at three
stations. Every rise, culmination and set within 1 s, the maximum elevation within 0.05
degree, the same passes (those wholly inside the week on both sides).
   python3 orbit_skyfield_check.py ORBPASS WORKDIR
Exit 0 when all agree, 1 with the differences, 77 without skyfield.

find_events refines its events to a tolerance that grows with the search: over a week, the
altitude skyfield itself gives at find_events' rise of a low pass can be 0.17 degree, 11 s
off the horizon. Each of its passes is therefore polished with skyfield's own positions
(the culmination by a golden-section search between find_events' rise and set, rise and
set by bisection on its altitude within a minute of find_events' times) before the
comparison; the unpolished figure is printed too."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orbit_sets  # noqa: E402

try:
    from skyfield.api import EarthSatellite, load, wgs84
except ImportError:
    print("SKIP: python3-skyfield is not installed")
    sys.exit(77)

DAYS = float(os.environ.get("ORBIT_CHECK_DAYS", "7"))


def polish_crossing(ts, alt, lo, hi):
    """The horizon crossing in [lo, hi] (TT days) by bisection on skyfield's altitude."""
    flo = alt(ts.tt_jd(lo))
    if (flo > 0) == (alt(ts.tt_jd(hi)) > 0):
        return None
    while (hi - lo) * 86400 > 1e-3:
        mid = (lo + hi) / 2
        fm = alt(ts.tt_jd(mid))
        if (fm > 0) == (flo > 0):
            lo, flo = mid, fm
        else:
            hi = mid
    return ts.tt_jd((lo + hi) / 2)


def polish_peak(ts, alt, a, b):
    """The highest point in [a, b] (TT days) by a golden-section search."""
    g = (5 ** 0.5 - 1) / 2
    c, d = b - g * (b - a), a + g * (b - a)
    fc, fd = alt(ts.tt_jd(c)), alt(ts.tt_jd(d))
    while (b - a) * 86400 > 1e-3:
        if fc > fd:
            b, d, fd = d, c, fc
            c = b - g * (b - a)
            fc = alt(ts.tt_jd(c))
        else:
            a, c, fc = c, d, fd
            d = a + g * (b - a)
            fd = alt(ts.tt_jd(d))
    return ts.tt_jd((a + b) / 2)


def polish(ts, alt, rise, peak, set_):
    """The pass of find_events' rise, culmination and set, polished: the peak searched
    between rise and set, the rise between a minute before it and the peak, the set
    between the peak and a minute after it."""
    minute = 60 / 86400
    tca = polish_peak(ts, alt, rise.tt, set_.tt)
    aos = polish_crossing(ts, alt, rise.tt - minute, tca.tt)
    los = polish_crossing(ts, alt, tca.tt, set_.tt + minute)
    return aos if aos is not None else rise, tca, los if los is not None else set_


def iso(t):
    return t.utc_strftime("%Y-%m-%dT%H:%M:%S")


def main():
    orbpass, work = sys.argv[1], sys.argv[2]
    # The programs take UT1 as UTC: so does skyfield here, through a fixed Delta T of
    # TT - UTC (32.184 s + the 37 leap seconds), else the week's UT1 would move the Earth.
    ts = load.timescale(builtin=True, delta_t=69.184)
    sets = [orbit_sets.tle(*o) for o in orbit_sets.ORBITS]
    path = os.path.join(work, "sets.tle")
    orbit_sets.write(path, sets)
    t0 = ts.utc(2027, 1, 1, 6)
    t1 = ts.tt_jd(t0.tt + DAYS)
    faults, worst, raw, count = [], [0.0, 0.0], 0.0, 0
    for (name, l1, l2), orbit in zip(sets, orbit_sets.ORBITS):
        sat = EarthSatellite(l1, l2, name, ts)
        for sname, lat, lon, alt in orbit_sets.STATIONS:
            topos = wgs84.latlon(lat, lon, elevation_m=alt)

            def altitude(t, topos=topos, sat=sat):
                return (sat - topos).at(t).altaz()[0].degrees

            times, events = sat.find_events(topos, t0, t1, altitude_degrees=0.0)
            ref, cur = [], None
            for t, e in zip(times, events):
                if e == 0:
                    cur = {"raw": [t, None], "max": -99.0}
                elif e == 1 and cur is not None:
                    el = altitude(t)
                    if el > cur["max"]:
                        cur["raw"][1], cur["max"] = t, el
                elif e == 2 and cur is not None and cur["raw"][1] is not None:
                    cur["raw"].append(t)
                    cur["aos"], cur["tca"], cur["los"] = polish(ts, altitude, *cur["raw"])
                    cur["max"] = altitude(cur["tca"])
                    ref.append(cur)
                    cur = None
            out = subprocess.run(
                [orbpass, "--elements", path, "--norad", str(orbit[1]),
                 "--station", "%s,%s,%s" % (lat, lon, alt), "--from", iso(t0),
                 "--days", str(DAYS), "--format", "json"],
                check=True, capture_output=True, text=True).stdout
            mine = []
            for p in json.loads(out)["passes"]:
                aos = ts.from_datetime(parse(p["aos"]))
                los = ts.from_datetime(parse(p["los"]))
                if aos.tt >= t0.tt and los.tt <= t1.tt:
                    mine.append((aos, ts.from_datetime(parse(p["culmination"])), los,
                                 p["max_elevation"]))
            where = "%s over %s" % (name, sname)
            if len(mine) != len(ref):
                faults.append("%s: %d passes, skyfield %d" % (where, len(mine), len(ref)))
                continue
            for (aos, tca, los, mx), r in zip(mine, ref):
                count += 1
                d = [abs(aos - r["aos"]) * 86400, abs(tca - r["tca"]) * 86400,
                     abs(los - r["los"]) * 86400]
                dm = abs(mx - r["max"])
                raw = max(raw, abs(aos - r["raw"][0]) * 86400, abs(tca - r["raw"][1]) * 86400,
                          abs(los - r["raw"][2]) * 86400)
                worst[0] = max(worst[0], *d)
                worst[1] = max(worst[1], dm)
                if max(d) > 1.0 or dm > 0.05:
                    faults.append("%s: pass at %s: %.3f %.3f %.3f s, %.4f degree" % (
                        where, iso(r["aos"]), d[0], d[1], d[2], dm))
    print("%d passes compared; worst time %.3f s (%.3f s from find_events unpolished), "
          "worst maximum elevation %.5f degree" % (count, worst[0], raw, worst[1]))
    for f in faults:
        print(f)
    return 1 if faults or count == 0 else 0


def parse(text):
    import datetime
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc)


if __name__ == "__main__":
    sys.exit(main())
