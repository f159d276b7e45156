"""The Sun and sunlight of the orbit room against an independent Sun (pysolar, a test
oracle only):
 - the Sun's direction within 0.01 degree of pysolar's geocentric apparent place, at 400
   times spread over 2027;
 - every entry into and exit from the Earth's shadow of a day of each orbit of
   orbit_sets within 10 s of those computed here from skyfield's positions of the
   satellite (true equator and equinox of date) and pysolar's Sun, with the model the
   manual names: sunlit while the centre of the Sun's disc is not behind the Earth, a
   sphere of 6378.137 km.
   python3 orbit_sun_check.py ORBIT_PROBE WORKDIR
Exit 0 when all agree, 1 with the differences, 77 without pysolar or skyfield."""

import datetime
import math
import os
import subprocess
import sys
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orbit_sets  # noqa: E402

try:
    import numpy as np
    from pysolar import solar
    from skyfield.api import EarthSatellite, load
    from skyfield.framelib import true_equator_and_equinox_of_date as of_date
except ImportError as e:
    print("SKIP: %s (python3-pysolar and python3-skyfield are needed)" % e)
    sys.exit(77)

warnings.simplefilter("ignore")  # pysolar's word on leap seconds after its table
AU = 149597870.7
R_EARTH = 6378.137


def pysolar_sun(unix):
    """Unit vector and distance (km) of the Sun, geocentric, apparent, of date."""
    when = datetime.datetime.fromtimestamp(unix, datetime.timezone.utc)
    jde = solar.stime.get_julian_ephemeris_day(when)
    jce = solar.stime.get_julian_ephemeris_century(jde)
    jme = solar.stime.get_julian_ephemeris_millennium(jce)
    lon = solar.get_geocentric_longitude(jme)
    lat = solar.get_geocentric_latitude(jme)
    nut = solar.get_nutation(jce)
    dist = solar.get_sun_earth_distance(jme)
    app = solar.get_apparent_sun_longitude(lon, nut, solar.get_aberration_correction(dist))
    eps = solar.get_true_ecliptic_obliquity(jme, nut)
    ra = math.radians(solar.get_geocentric_sun_right_ascension(app, eps, lat))
    dec = math.radians(solar.get_geocentric_sun_declination(app, eps, lat))
    return np.array([math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra),
                     math.sin(dec)]), dist * AU


def check_sun(probe, faults):
    start = 1798761600.0  # 2027-01-01
    times = [start + i * 365.0 * 86400 / 400 + (i * 7919 % 86400) for i in range(400)]
    out = subprocess.run([probe, "sun"] + ["%.3f" % t for t in times], check=True,
                         capture_output=True, text=True).stdout.split("\n")
    worst = 0.0
    for t, line in zip(times, out):
        mine = np.array([float(x) for x in line.split()])
        ref, _ = pysolar_sun(t)
        angle = math.degrees(math.acos(min(1.0, float(np.dot(mine, ref)))))
        worst = max(worst, angle)
        if angle > 0.01:
            faults.append("the Sun at %.0f: %.5f degree apart" % (t, angle))
    print("the Sun at %d times of 2027: worst %.5f degree" % (len(times), worst))


def check_shadow(probe, work, faults):
    ts = load.timescale(builtin=True, delta_t=69.184)
    sets = [orbit_sets.tle(*o) for o in orbit_sets.ORBITS]
    path = os.path.join(work, "sun.tle")
    orbit_sets.write(path, sets)
    t0 = orbit_sets.EPOCH_UNIX + 86400.0 * 2
    t1 = t0 + 86400.0
    nodes = np.arange(t0 - 600, t1 + 1200, 600.0)
    suns = np.array([pysolar_sun(t)[0] * pysolar_sun(t)[1] for t in nodes])

    def sun_at(unix):
        return np.array([np.interp(unix, nodes, suns[:, k]) for k in range(3)])

    worst = 0.0
    for (name, l1, l2), orbit in zip(sets, orbit_sets.ORBITS):
        sat = EarthSatellite(l1, l2, name, ts)

        def margin(unix, sat=sat):
            t = ts.utc(2027, 1, 1, 0, 0, np.asarray(unix) - orbit_sets.EPOCH_UNIX)
            r = sat.at(t).frame_xyz(of_date).km
            s = sun_at(unix) - r
            to_sun = s / np.linalg.norm(s, axis=0)
            to_earth = -r / np.linalg.norm(r, axis=0)
            apart = np.arccos(np.clip(np.sum(to_sun * to_earth, axis=0), -1, 1))
            return apart - np.arcsin(R_EARTH / np.linalg.norm(r, axis=0))

        grid = np.arange(t0, t1, 10.0)
        f = margin(grid)
        ref = []
        for i in np.nonzero((f[:-1] > 0) != (f[1:] > 0))[0]:
            lo, hi = grid[i], grid[i + 1]
            flo = f[i]
            while hi - lo > 1e-3:
                mid = (lo + hi) / 2
                fm = float(margin(np.array([mid]))[0])
                if (fm > 0) == (flo > 0):
                    lo, flo = mid, fm
                else:
                    hi = mid
            ref.append(((lo + hi) / 2, 1 if f[i + 1] > 0 else 0))
        out = subprocess.run([probe, "shadow", path, str(orbit[1]), "%.3f" % t0, "%.3f" % t1],
                             check=True, capture_output=True, text=True).stdout.split()
        mine = [(float(out[k]), int(out[k + 1])) for k in range(0, len(out), 2)]
        if len(mine) != len(ref) or any(a[1] != b[1] for a, b in zip(mine, ref)):
            faults.append("%s: %d shadow changes, %d computed here" % (name, len(mine), len(ref)))
            continue
        for (tm, _), (tr, kind) in zip(mine, ref):
            worst = max(worst, abs(tm - tr))
            if abs(tm - tr) > 10:
                faults.append("%s: %s at %.1f: %.2f s apart" % (
                    name, "exit" if kind else "entry", tr, abs(tm - tr)))
        print("%s: %d entries and exits in the day" % (name, len(ref)))
    print("shadow: worst %.2f s" % worst)


def main():
    probe, work = sys.argv[1], sys.argv[2]
    faults = []
    check_sun(probe, faults)
    check_shadow(probe, work, faults)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
