#!/bin/bash
# orbexport --position against skyfield (a test oracle only): each record of the example
# archive (81 records over 90 s) gives the place and the look angles that skyfield's SGP4
# gives from the same set at the record's time: latitude within 0.005 degree, longitude
# within 0.01 (skyfield's UT1 is not UTC), the height within 0.1 km and the range within
# 0.2 km, elevation and azimuth within 0.05 degree, from the example's station and from
# one under the satellite.
source "$(dirname "$0")/lib.sh"
need "$ORB_BIN/exporter/orbexport"
[ -x /usr/bin/python3 ] || skip "no /usr/bin/python3"
/usr/bin/python3 -c "import skyfield" 2>/dev/null || skip "python3-skyfield is not installed"
cd "$WORK" || exit 1
export SATCFG="$ORB_SRC/examples" ORBSTATION="$WORK/station.cfg" SATDATA="$WORK"
for place in "52.1234 -4.3211 120" "-45.5 -158.25 0"; do
    read -r lat lon alt <<<"$place"
    printf 'latitude = %s\nlongitude = %s\naltitude = %s\nelements = %s\n' "$lat" "$lon" "$alt" \
        "$ORB_SRC/examples/quill5.tle" > station.cfg
    "$ORB_BIN/exporter/orbexport" --position --format jsonl "$ORB_SRC/examples/126122021.5tp" > out.jsonl ||
        fail "orbexport: status $?"
    /usr/bin/python3 - out.jsonl "$ORB_SRC/examples/quill5.tle" "$lat" "$lon" "$alt" <<'PY' || fail "from $place: differs from skyfield"
import json, sys
from datetime import datetime, timezone
from skyfield.api import EarthSatellite, load, wgs84
rows = [json.loads(l) for l in open(sys.argv[1])]
name, l1, l2 = open(sys.argv[2]).read().splitlines()[:3]
lat, lon, alt = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
ts = load.timescale(builtin=True)
sat = EarthSatellite(l1, l2, name, ts)
site = wgs84.latlon(lat, lon, elevation_m=alt)
assert len(rows) == 81, len(rows)
worst = {}
for r in rows:
    t = ts.from_datetime(datetime.strptime(r["time"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc))
    g = sat.at(t)
    sub = wgs84.geographic_position_of(g)
    el, az, rng = (sat - site).at(t).altaz()
    dlon = (r["lon"] - sub.longitude.degrees + 180) % 360 - 180
    daz = (r["azimuth"] - az.degrees + 180) % 360 - 180
    for key, diff, bound in (("lat", r["lat"] - sub.latitude.degrees, 0.005), ("lon", dlon, 0.01),
                             ("alt_km", r["alt_km"] - sub.elevation.km, 0.1),
                             ("elevation", r["elevation"] - el.degrees, 0.05), ("azimuth", daz, 0.05),
                             ("range_km", r["range_km"] - rng.km, 0.2)):
        worst[key] = max(worst.get(key, 0), abs(diff))
        assert abs(diff) <= bound, (r["time"], key, r[key], diff)
    assert isinstance(r["sunlit"], bool)
print("worst differences:", {k: round(v, 5) for k, v in worst.items()})
PY
done
echo PASS
