#!/usr/bin/env bash
# orbexport's line protocol read back by a real InfluxDB 1.x on free loopback ports, its
# data in the work folder: a pass with a channel of three samples a record, a channel
# name with a backslash, a blank and an equals sign, and a configuration whose name has a
# backslash, a blank, a comma and an equals sign. Every point comes back by query with
# its exact names, time and values: one point per CSV row of the same archive, none
# merged with another. Says SKIP (status 77) when the server cannot be started.
. "$(dirname "$0")/lib.sh"
set -euo pipefail

orbexport=$ORB_BIN/exporter/orbexport
kissframe=$ORB_BIN/tools/kissframe
need "$orbexport" "$kissframe"
command -v influxd >/dev/null || PATH=$PATH:/usr/sbin
command -v influxd >/dev/null || skip "influxd is not installed (Debian package influxdb)"

RPC=$(free_port) || fail "no free loopback port"
HTTP=$(free_port) || fail "no free loopback port"
cat > "$WORK/influxdb.conf" <<CONF
reporting-disabled = true
bind-address = "127.0.0.1:$RPC"
[meta]
  dir = "$WORK/influx/meta"
[data]
  dir = "$WORK/influx/data"
  wal-dir = "$WORK/influx/wal"
  query-log-enabled = false
[http]
  bind-address = "127.0.0.1:$HTTP"
  log-enabled = false
[monitor]
  store-enabled = false
[continuous_queries]
  enabled = false
CONF
influxd -config "$WORK/influxdb.conf" > "$WORK/influxd.log" 2>&1 &
E2E_PIDS+=($!)
E2E_LOGS+=("$WORK/influxd.log")
URL=http://127.0.0.1:$HTTP
wait_for 30 curl -sf "$URL/ping" ||
    skip "influxd did not start on 127.0.0.1:$HTTP: $(tail -3 "$WORK/influxd.log")"
curl -sf -XPOST "$URL/query" --data-urlencode 'q=CREATE DATABASE orb' > /dev/null || fail "CREATE DATABASE"

# The configuration: its file name and channel 5's name hold the characters line
# protocol escapes; channel 5 keeps three samples, status word 64 two bits.
cfg="$WORK/pass\\one, two=2.cfg"
cat > "$cfg" <<'CFG'
o status = 64
o archive = 5tp
a 0, Battery V, 0, 0.00488, 0, 1, 0, 0, V
a 5, Sun\Moon V=I*R, 0, 0.0061, 0.1, 3, 0, 0, V
d 64, RX status
s 0, Receiver power, OFF, ON
s 11, Watchdog, OK, TRIPPED
CFG
: > "${cfg%.cfg}.lim"
T=1797800700
for i in $(seq 0 9); do
    "$kissframe" -a $((T + 10 * i)) $((1000 + i)) 0x2005 $((0x1000 + 3 * i)) $((0x1001 + 3 * i)) \
        $((0x1002 + 3 * i)) 0x2040 $((i % 2 ? 0x0801 : 0x0800))
done > "$WORK/126122021.5tp"

"$orbexport" --config "$cfg" --format influx "$WORK/126122021.5tp" > "$WORK/points.lp" 2> "$WORK/export.err" ||
    fail "influx export: $(cat "$WORK/export.err")"
"$orbexport" --config "$cfg" "$WORK/126122021.5tp" > "$WORK/rows.csv" 2> /dev/null || fail "csv export"
answer=$(curl -s -w '%{http_code}' -XPOST "$URL/write?db=orb&precision=ns" --data-binary @"$WORK/points.lp")
[ "$answer" = 204 ] || fail "write answered $answer"
curl -sf -G "$URL/query" --data-urlencode db=orb --data-urlencode epoch=s \
    --data-urlencode 'q=SELECT * FROM orbtools' > "$WORK/query.json" || fail "query"

python3 - "$WORK/rows.csv" "$WORK/query.json" <<'PY' || fail "the points read back differ"
import csv, json, sys, datetime
want = []
with open(sys.argv[1], newline="") as f:
    for r in csv.DictReader(f):
        t = int(datetime.datetime.strptime(r["time"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc).timestamp())
        value = float(r["value"]) if r["value"] != "" else None
        want.append((t, r["channel"], r["name"], int(r["raw"]), value))
series = json.load(open(sys.argv[2]))["results"][0]["series"]
assert len(series) == 1, series
cols = series[0]["columns"]
got = []
for v in series[0]["values"]:
    p = dict(zip(cols, v))
    assert p["satellite"] == "Quill-3", p
    assert p["config"] == "pass\\one, two=2", p
    got.append((p["time"], p["channel"], p["name"], p["raw"], None if p["value"] is None else float(p["value"])))
assert len(want) == 10 * (1 + 3 + 1 + 2), len(want)
assert sorted(got, key=repr) == sorted(want, key=repr), (sorted(got, key=repr)[:8], sorted(want, key=repr)[:8])
names = {w[2] for w in want}
assert "Sun\\Moon V=I*R" in names, names
# The three samples of one record are three points with the record's time.
assert sum(1 for g in got if g[0] == 1797800700 and g[1] == "5") == 3, got
PY
echo "PASS"
