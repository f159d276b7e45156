#!/usr/bin/python3
"""The figures of a pass that orbsim flew over a station, made from what orbsim logged
(one line per sample: packet time, channel, raw value; a frame's packet time is the whole
second at which it was due on the line), the pass as passtle made it and orbpass predicts
it, and the station's place.

A frame reaches the monitor a moment after its whole second (its bytes at the line's
speed); the figures are made for DELAY s of it and are the same for any delay from 0 to
half a second, as the pass rises and sets half a second clear of the whole seconds.

  pass_flown.py record LOG PASS_TXT PASS_JSON CALLSIGN REJECTED GOT ORBPASS-ARGS...
      the pass report the station should have written (one JSON line). REJECTED is a
      number, or "spoilt": every frame due in the pass that is not in the log was sent
      spoilt (a fault of orbsim) and rejected. GOT is the report the station wrote: its
      first and last elevations are taken when within 0.06 degree of orbpass's (orbpass
      --at ORBPASS-ARGS gives them with 2 decimals), else orbpass's stand.
  pass_flown.py network GOT PLACE CALLSIGN:LOG:REPORT...
      orbhub passes --format json for the stations' reports of the one pass: each
      station's figures as it reported them, the union's from the frames of all the logs
      (a frame heard by several stations once). GOT is the hub's output, shown beside the
      expected text when they differ (status 1)."""
import calendar
import json
import math
import subprocess
import sys
import time

DELAY = 0.1
SATELLITE = '"satellite":"Quill-5","config":"orb5mon","norad":99505'


def seconds(iso):
    whole, _, frac = iso.rstrip("Z").partition(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) + (float("0." + frac) if frac else 0.0)


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(math.floor(t)))


def fixed(v, decimals):
    text = "%.*f" % (decimals, v)
    return text[1:] if text.startswith("-") and not text.strip("-0.") else text


def nearest(x):
    """Rounded to nearest, halves away from zero (the monitor's std::round and llround)."""
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def median(values):
    s = sorted(values)
    m = len(s) // 2
    return s[m] if len(s) % 2 else (s[m - 1] + s[m]) / 2


def frame_times(log):
    """The packet times of the frames of an orbsim log, in order."""
    times = []
    for line in open(log):
        t = int(line.split()[0])
        if not times or times[-1] != t:
            times.append(t)
    return times


def elevation(orbpass, t):
    at = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(math.floor(t))) + ".%03d" % round((t % 1) * 1000)
    out = subprocess.run(orbpass + ["--at", at, "--format", "json"], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)["elevation"]


def record(log, pass_txt, pass_json, callsign, rejected, got_file, orbpass):
    _, aos, los, _ = open(pass_txt).read().split()
    aos, los = float(aos), float(los)
    p = json.load(open(pass_json))["passes"][0]
    # passtle and orbpass find the one pass alike.
    assert abs(seconds(p["aos"]) - aos) < 0.01 and abs(seconds(p["los"]) - los) < 0.01, (p, aos, los)
    assert abs(aos % 1 - 0.5) < 0.2 and abs(los % 1 - 0.5) < 0.2, "the pass is not clear of the seconds"
    got = json.loads(open(got_file).read()) if got_file != "-" else {}
    sent = [t for t in frame_times(log) if aos <= t + DELAY <= los]
    heard = [t + DELAY for t in sent]
    gaps = [b - a for a, b in zip(heard, heard[1:])]
    interval = median(gaps) if gaps else 0.0
    expected = len(heard)
    if interval > 0:
        expected = max(expected, nearest((los - aos) / interval))
    longest = los - aos
    if heard:
        longest = max([heard[0] - aos, los - heard[-1]] + gaps)
    if rejected == "spoilt":
        due = [t for t in range(math.ceil(aos), math.ceil(los))]
        rejected = len(due) - len(sent)

    def el(t, key):
        e = elevation(orbpass, t)
        if key in got and isinstance(got[key], (int, float)) and abs(got[key] - e) <= 0.06:
            return fixed(got[key], 1)
        return fixed(e, 1)

    first = ('"first_frame":null,"first_elevation":null,"last_frame":null,"last_elevation":null' if not heard else
             '"first_frame":"%s","first_elevation":%s,"last_frame":"%s","last_elevation":%s'
             % (iso(heard[0]), el(heard[0], "first_elevation"), iso(heard[-1]), el(heard[-1], "last_elevation")))
    print('{%s,"station":"%s","aos":"%s","culmination":"%s","los":"%s","max_elevation":%s,"aos_azimuth":%s,'
          '"culmination_azimuth":%s,"los_azimuth":%s,"frames_heard":%d,"frames_rejected":%s,%s,'
          '"frames_expected":%d,"coverage":%s,"longest_gap_s":%d}'
          % (SATELLITE, callsign, iso(aos), iso(seconds(p["culmination"])), iso(los), fixed(p["max_elevation"], 1),
             fixed(p["aos_azimuth"], 1), fixed(p["culmination_azimuth"], 1), fixed(p["los_azimuth"], 1),
             len(heard), rejected, first, expected, fixed(len(heard) / expected if expected else 0.0, 3),
             nearest(max(0.0, longest))))


def network(got, place, stations):
    lat, lon, alt = (float(v) for v in place.split(","))
    reports, times = [], set()
    for s in stations:
        call, log, report = s.split(":")
        r = json.loads(open(report).read())
        assert r["station"] == call, r
        reports.append(r)
        times.update(frame_times(log))
    reports.sort(key=lambda r: (seconds(r["aos"]), r["station"]))
    aos = min(int(seconds(r["aos"])) for r in reports)
    los = max(int(seconds(r["los"])) for r in reports)
    heard = sorted(t for t in times if aos * 1000 <= (t + DELAY) * 1000 <= los * 1000 + 999)
    steps = [b - a for a, b in zip(heard, heard[1:])]
    interval = median(steps) if steps else 0
    expected = nearest((los - aos) / interval) if steps else max(r["frames_expected"] for r in reports)
    expected = max(expected, len(heard))
    coverage = len(heard) / expected if expected else 0.0
    spans, at = [], aos * 1000
    for t in heard:
        spans.append((at, (t + DELAY) * 1000))
        at = (t + DELAY) * 1000
    spans.append((at, los * 1000))
    longest, gaps = 0, []
    for a, b in spans:
        ms = max(b - a, 0)
        longest = max(longest, ms)
        if (interval > 0 and ms > 1500 * interval) or (not heard and ms > 0):
            gaps.append('{"from":"%s","seconds":%d}' % (iso(a / 1000), nearest(ms / 1000)))
    best, best_cov = "", -1.0
    for r in reports:
        if r["coverage"] > best_cov:
            best, best_cov = r["station"], r["coverage"]
    rows = []
    for r in reports:
        rows.append('{"station":"%s","latitude":%s,"longitude":%s,"altitude":%s,"aos":"%s","culmination":"%s",'
                    '"los":"%s","max_elevation":%s,"frames_heard":%d,"frames_rejected":%d,"frames_expected":%d,'
                    '"coverage":%s,"longest_gap_s":%d}'
                    % (r["station"], fixed(lat, 4), fixed(lon, 4), fixed(alt, 1), r["aos"], r["culmination"], r["los"],
                       fixed(r["max_elevation"], 1), r["frames_heard"], r["frames_rejected"], r["frames_expected"],
                       fixed(r["coverage"], 3), r["longest_gap_s"]))
    text = ('[\n{%s,"aos":"%s","los":"%s","max_elevation":%s,"stations":[%s],"network":{"frames_heard":%d,'
            '"frames_expected":%d,"coverage":%s,"longest_gap_s":%d,"gaps":[%s],"best_station":"%s","gain":%s}}\n]\n'
            % (SATELLITE, iso(aos), iso(los), fixed(max(r["max_elevation"] for r in reports), 1), ",".join(rows),
               len(heard), expected, fixed(coverage, 3), nearest(longest / 1000), ",".join(gaps), best,
               fixed(coverage - max(best_cov, 0.0), 3)))
    have = open(got).read()
    if have != text:
        print("orbhub passes:\n%sexpected:\n%s" % (have, text))
        return 1
    return 0


def main():
    if sys.argv[1] == "record":
        record(*sys.argv[2:8], sys.argv[8:])
        return 0
    return network(sys.argv[2], sys.argv[3], sys.argv[4:])


sys.exit(main())
