"""Made-up element sets for the orbit checks and benchmarks: circular orbits of a given
height and inclination, written as two-line sets with their checksums."""

import math

MU = 398600.4418
R_EARTH = 6378.137
EPOCH_DOY = "27001.00000000"      # 2027-01-01 00:00:00 UTC
EPOCH_UNIX = 1798761600.0

# (name, NORAD number, height km, inclination degrees, bstar, right ascension of the
# node); the sun-synchronous orbit crosses the equator at 10:30 local time going south.
ORBITS = [
    ("STATION-LIKE", 90001, 420.0, 51.64, 2.0e-4, 120.0),
    ("SUN-SYNC", 90002, 550.0, 97.59, 5.0e-5, 78.75),
    ("CUBESAT", 90003, 350.0, 51.62, 6.0e-4, 300.0),
]

STATIONS = [
    ("52N", 52.0, 4.9, 20.0),
    ("equator", 0.0, 30.0, 0.0),
    ("70S", -70.0, 11.8, 40.0),
]


def checksum(line):
    return sum(int(c) if c.isdigit() else (1 if c == "-" else 0) for c in line[:68]) % 10


def implied(value):
    """0.25e-3 as ' 25000-3'."""
    if value == 0:
        return " 00000-0"
    sign = "-" if value < 0 else " "
    exp = math.floor(math.log10(abs(value))) + 1
    mant = round(abs(value) / 10 ** exp * 100000)
    if mant >= 100000:
        mant //= 10
        exp += 1
    return "%s%05d%+d" % (sign, mant, exp)


def tle(name, norad, height, incl, bstar, raan=0.0, anomaly=0.0, argp=0.0):
    a = R_EARTH + height
    revs = math.sqrt(MU / a ** 3) * 86400 / (2 * math.pi)
    l1 = "1 %05dU 27001A   %s  .00000000  00000-0 %s 0  999" % (norad, EPOCH_DOY, implied(bstar))
    l1 += str(checksum(l1))
    l2 = "2 %05d %8.4f %8.4f 0001000 %8.4f %8.4f %11.8f%5d" % (
        norad, incl, raan, argp, anomaly, revs, 1)
    l2 += str(checksum(l2))
    assert len(l1) == 69 and len(l2) == 69, (l1, l2)
    return name, l1, l2


def write(path, sets):
    with open(path, "w") as f:
        for name, l1, l2 in sets:
            f.write("%s\n%s\n%s\n" % (name, l1, l2))
