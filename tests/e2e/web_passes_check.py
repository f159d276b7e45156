#!/usr/bin/python3
"""/api/passes whole against orbpass for the same station and elements at the time the
answer gives: the next passes, the pass under way and the satellite's place, the track's
ends, the elements' epoch and age, and the latest records of the pass report.

  web_passes_check.py API_JSON ORBPASS_PASSES_JSON ORBPASS_AT_JSON REPORT DOWNLINK

orbpass gives times to the millisecond and elevations to 4 or 2 decimals; the view
gives seconds and one decimal. Where orbpass's figure is an exact half of the view's
last digit (the true value may lie on either side), both roundings are taken.
Prints nothing and exits 0 when they agree, else says where they differ.
"""
import calendar
import datetime
import json
import math
import sys


class Either:
    """One of several values."""

    def __init__(self, *values):
        self.values = values

    def __eq__(self, other):
        return other in self.values

    def __repr__(self):
        return "Either%r" % (self.values,)


def unix(iso):
    frac = 0.0
    if "." in iso:
        iso, ms = iso.rstrip("Z").split(".")
        frac = int(ms) / 1000.0
        iso += "Z"
    return calendar.timegm(datetime.datetime.strptime(iso, "%Y-%m-%dT%H:%M:%SZ").timetuple()) + frac


def iso_of(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def rounded(text, digits):
    """text (a decimal figure) to digits decimals; both ways on an exact half."""
    value = float(text)
    scale = 10 ** digits
    lo = math.floor(value * scale + 1e-9) / scale
    if abs(value * scale - math.floor(value * scale + 1e-9) - 0.5) < 1e-6:
        # Each the nearest float to its decimal text, as the JSON's figure reads back
        # (66.3 + 0.1 is 66.39999999999999, never equal to the 66.4 served).
        return Either(round(lo, digits), round(lo + 1 / scale, digits))
    return round(value, digits)


def second(iso):
    """An orbpass time to the second: both ways on .500."""
    t = unix(iso)
    whole = math.floor(t)
    if abs(t - whole - 0.5) < 1e-6:
        return Either(iso_of(whole), iso_of(whole + 1))
    return iso_of(round(t))


def duration(aos, los):
    d = unix(los) - unix(aos)
    # Each time is rounded to the millisecond: within 1 ms of a half, both.
    if abs(d - math.floor(d) - 0.5) <= 0.0011:
        return Either(math.floor(d), math.floor(d) + 1)
    return round(d)


def pass_of(p):
    return {"aos": second(p["aos"]), "culmination": second(p["culmination"]), "los": second(p["los"]),
            "max_elevation": rounded("%.4f" % p["max_elevation"], 1), "aos_azimuth": p["aos_azimuth"],
            "culmination_azimuth": p["culmination_azimuth"], "los_azimuth": p["los_azimuth"],
            "duration_s": duration(p["aos"], p["los"])}


def main():
    api = json.load(open(sys.argv[1]))
    passes = json.load(open(sys.argv[2]))
    at = json.load(open(sys.argv[3]))
    report = []
    for line in open(sys.argv[4]):
        try:
            report.append(json.loads(line))
        except ValueError:
            pass  # a faulty line, which the view skips
    downlink = float(sys.argv[5])
    now = unix(api["time"])
    current = [p for p in passes["passes"] if unix(p["aos"]) <= now < unix(p["los"])]
    upcoming = [p for p in passes["passes"] if unix(p["aos"]) > now and unix(p["aos"]) < now + 2 * 86400][:5]
    if len(current) != 1:
        sys.exit("orbpass gives %d passes under way at %s" % (len(current), api["time"]))
    cur = current[0]
    epoch = unix("2027-01-02T12:00:00Z")
    expected = {
        "satellite": "Quill-5", "config": "orb5mon", "norad": 99505, "time": api["time"],
        "station": {"latitude": passes["station"]["latitude"], "longitude": passes["station"]["longitude"],
                    "altitude": passes["station"]["altitude"]},
        "min_elevation": passes["min_elevation"], "downlink_hz": downlink,
        "elements": {"name": "QUILL-5", "epoch": "2027-01-02T12:00:00Z",
                     "age_days": rounded("%.6f" % ((now - epoch) / 86400), 1), "old": False},
        "error": None,
        "next": {"shown": 5, "days": 2, "passes": [pass_of(p) for p in upcoming]},
        "current": {"elevation": rounded("%.2f" % at["elevation"], 1), "azimuth": rounded("%.2f" % at["azimuth"], 1),
                    "range_km": rounded("%.3f" % at["range_km"], 1),
                    "range_rate_km_s": rounded("%.4f" % at["range_rate_km_s"], 3),
                    "doppler_hz": at["doppler_hz"],
                    "frequency_hz": Either(round(downlink + at["doppler_hz"], 1),
                                           round(downlink + at["doppler_hz"] - 0.1, 1),
                                           round(downlink + at["doppler_hz"] + 0.1, 1)),
                    "sunlit": at["sunlit"], "pass": pass_of(cur)},
        "track": {"aos": second(cur["aos"]), "step_s": 10, "points": api["track"]["points"]},
        "latest": [r for r in report if r.get("config") == "orb5mon"][-5:],
    }
    if api != expected:
        for key in expected:
            if api.get(key) != expected[key]:
                print("%s: view %r\n   orbpass %r" % (key, api.get(key), expected[key]))
        sys.exit(1)
    # The track: a point every 10 s from AOS, and LOS; its ends on the horizon at the
    # pass's azimuths.
    points = api["track"]["points"]
    span = unix(cur["los"]) - unix(cur["aos"])
    count = Either(math.ceil(span / 10 - 0.0002) + 1, math.ceil(span / 10 + 0.0002) + 1)
    if len(points) != count:
        sys.exit("track: %d points for a pass of %.3f s" % (len(points), span))
    floor = passes["min_elevation"]
    if points[0] != [cur["aos_azimuth"], floor] or points[-1] != [cur["los_azimuth"], floor]:
        sys.exit("track ends %r %r, pass %r" % (points[0], points[-1], cur))


main()
