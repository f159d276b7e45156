#!/usr/bin/env bash
# The station's SiDS upload against a loopback HTTP server of the test: every field of
# every post; 500 then 200 (retried, delivered once); 400 (dropped, logged); the server
# away during the pass and then back (all delivered once, in order); the monitor stopped
# with frames queued and started again (they are sent).
. "$(dirname "$0")/kiss_lib.sh"

HPORT=$(free_port) || fail "no free loopback port"
SERVER=
start_server() {
    rm -f "$WORK/stop-server"
    python3 "$ORB_SRC/tests/e2e/sids_server.py" "$WORK" "$HPORT" &
    SERVER=$!
    E2E_PIDS+=("$SERVER")
    wait_for 10 python3 -c "import socket; socket.create_connection(('127.0.0.1', $HPORT))" ||
        fail "the HTTP server did not start"
}
stop_server() { kill "$SERVER"; wait "$SERVER" 2>/dev/null || true; }

# The example configuration with the satellite's catalogue number.
mkdir -p "$WORK/cfg" "$WORK/data" "$WORK/home"
cp "$ORB_SRC/examples/orb5mon.cfg" "$ORB_SRC/examples/orb5mon.lim" "$WORK/cfg/"
printf 'o norad = 43017\n' >> "$WORK/cfg/orb5mon.cfg"
printf 'callsign = N0CALL\nlatitude = 52.1234\nlongitude = -4.3211\nsids_url = http://127.0.0.1:%s/api/telemetry/\n' \
    "$HPORT" > "$WORK/station.cfg"

T1=1797800700
# frame NAME SECONDS VALUE: a telemetry frame at T1 + SECONDS.
frame() { "$kissframe" $((T1 + $2)) 0x2000 "$3" > "$WORK/$1"; }
# posted N: the server has recorded N posts.
posted() { [ "$(wc -l 2>/dev/null < "$WORK/posts" || echo 0)" -ge "$1" ]; }
# sent_while_away A SA VA B SB VB TIME: the server stopped, frames A and B (as frame
# makes them) sent in one write; returns once the screen shows TIME, B's time.
sent_while_away() {
    stop_server
    frame "$1" "$2" "$3"; frame "$4" "$5" "$6"
    cat "$WORK/$1" "$WORK/$4" > "$WORK/$1$4"
    send "$1$4" "$WORK/$1$4"
    wait_for 10 screen_has "$7" || fail "frame $4 not shown"
}

start_peer pty
start_server
printf '500\n200\n400\n' > "$WORK/answers"
START_MS=$(date +%s%3N)
start_station_monitor
frame a 1 1001; frame b 2 1002; frame c 3 1003
send a "$WORK/a"
wait_for 10 posted 2 || fail "frame a not retried"
send b "$WORK/b"
wait_for 10 posted 3 || fail "frame b not posted"
send c "$WORK/c"
wait_for 10 posted 4 || fail "frame c not posted"

# Away during the pass, then back.
sent_while_away d 4 1004 e 5 1005 "Dec 20 21:05:05"
queued() { find "$WORK/data/sids-queue" -mindepth 1 -maxdepth 1 | wc -l; }
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ "$(queued)" = 2 ]' || fail "queue: $(ls "$WORK/data/sids-queue")"
# The server stays away a second, so the first tries meet none (a window, not a wait:
# the test passes whether or not a try came in it).
sleep 1
start_server
wait_for 30 posted 6 || fail "frames d and e not delivered"

# Stopped with frames queued, started again.
sent_while_away f 6 1006 g 7 1007 "Dec 20 21:05:07"
tm send-keys -t orb q
ended_normally
[ "$(queued)" = 2 ] || fail "left queued: $(ls "$WORK/data/sids-queue")"
start_server
start_station_monitor
wait_for 20 posted 8 || fail "frames f and g not sent by the next run"
tm send-keys -t orb q
ended_normally
END_MS=$(date +%s%3N)
[ -z "$(ls "$WORK/data/sids-queue")" ] || fail "still queued: $(ls "$WORK/data/sids-queue")"

# Every field of every post, in order; 500 and 400 where answered so.
python3 - "$WORK" "$START_MS" "$END_MS" <<'PY' || fail "posts: $(cat "$WORK/posts")"
import json, re, sys, datetime
work, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
posts = [json.loads(l) for l in open(work + "/posts")]
def ax25(name):
    b = open(f"{work}/{name}", "rb").read()
    assert b[:2] == b"\xc0\x00" and b[-1:] == b"\xc0" and b"\xdb" not in b
    return b[2:-1].hex().upper()
expect = [("a", 500), ("a", 200), ("b", 400), ("c", 200), ("d", 200), ("e", 200), ("f", 200), ("g", 200)]
assert [p["status"] for p in posts] == [s for _, s in expect], [p["status"] for p in posts]
last = 0
for p, (name, _) in zip(posts, expect):
    assert p["path"] == "/api/telemetry/" and p["type"] == "application/x-www-form-urlencoded", p
    keys = [k for k, _ in p["fields"]]
    assert keys == ["noradID", "source", "timestamp", "frame", "locator", "longitude", "latitude", "version"], keys
    f = dict(p["fields"])
    assert f["noradID"] == "43017" and f["source"] == "N0CALL" and f["locator"] == "longLat", f
    assert f["longitude"] == "4.3211W" and f["latitude"] == "52.1234N" and f["version"] == "1.1.0", f
    assert f["frame"] == ax25(name), (name, f["frame"])
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", f["timestamp"]), f["timestamp"]
    t = datetime.datetime.strptime(f["timestamp"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    ms = round(t.timestamp() * 1000)
    assert start <= ms <= end and ms >= last, (f["timestamp"], start, end)
    last = ms
PY
# The refused frame: one line in the log, and nothing else there.
[ "$(wc -l < "$WORK/data/sids.log")" = 1 ] || fail "log: $(cat "$WORK/data/sids.log")"
grep -qE '^[0-9T:.-]+Z frame 000000000002 refused with HTTP 400, dropped$' "$WORK/data/sids.log" ||
    fail "log: $(cat "$WORK/data/sids.log")"
echo "PASS"
