#!/usr/bin/env bash
# The monitor's element refresh, a thread of its own started with the station's outputs:
# a first start meets a 404 and tells it (no good set yet), the next start fetches the set
# into the element cache and tells it, a third start within the day asks nothing. The
# receive loop meanwhile takes frames as ever.
. "$(dirname "$0")/kiss_lib.sh"

HPORT=$(free_port) || fail "no free loopback port"
mkdir -p "$WORK/srv" "$WORK/cfg" "$WORK/data" "$WORK/home"
python3 "$ORB_SRC/tests/e2e/elements_server.py" "$WORK/srv" "$HPORT" 2>"$WORK/server.log" &
E2E_PIDS+=("$!")
E2E_LOGS+=("$WORK/server.log")
wait_for 10 python3 -c "import socket; socket.create_connection(('127.0.0.1', $HPORT))" ||
    fail "the HTTP server did not start"
URL="http://127.0.0.1:$HPORT/quill5.tle"
cp "$ORB_SRC/examples/orb5mon.cfg" "$ORB_SRC/examples/orb5mon.lim" "$WORK/cfg/"
printf 'callsign = N0CALL\nlatitude = 52.1234\nlongitude = -4.3211\nelements_url = %s\n' "$URL" > "$WORK/station.cfg"
printf '404\n200 %s\n' "$ORB_SRC/examples/quill5.tle" > "$WORK/srv/answers"

requests() { wc -l 2>/dev/null < "$WORK/srv/requests" || echo 0; }
cached() { find "$WORK/data/elements" -name 'elements-*Z.txt' 2>/dev/null | wc -l; }

start_peer pty
start_station_monitor
wait_for 20 grep -q "not refreshed" "$WORK/stderr" || fail "no failure told: $(cat "$WORK/stderr")"
# A frame is still taken and shown while the refresh has failed.
"$kissframe" 1797800701 0x2000 1001 > "$WORK/a"
send a "$WORK/a"
wait_for 10 screen_has "Dec 20 21:05:01" || fail "frame a not shown"
tm send-keys -t orb q
ended_normally
grep -qx "orb5mon: elements from $URL not refreshed: HTTP 404; no good set yet" "$WORK/stderr" ||
    fail "the failure's line: $(cat "$WORK/stderr")"
[ "$(cached)" = 0 ] || fail "a 404 cached a file"

start_station_monitor
wait_for 20 grep -q "elements refreshed" "$WORK/stderr" || fail "no refresh told: $(cat "$WORK/stderr")"
tm send-keys -t orb q
ended_normally
grep -qx "orb5mon: elements refreshed from $URL: 1 set" "$WORK/stderr" || fail "the line: $(cat "$WORK/stderr")"
[ "$(cached)" = 1 ] || fail "$(cached) files cached"
cmp "$WORK"/data/elements/elements-*Z.txt "$ORB_SRC/examples/quill5.tle" || fail "the cached set differs"

# Checked moments ago: the next start asks nothing.
start_station_monitor
tm send-keys -t orb q
ended_normally
[ "$(requests)" = 2 ] || fail "$(requests) requests: $(cat "$WORK/srv/requests")"
grep -q "elements" "$WORK/stderr" && fail "a line told while not due: $(cat "$WORK/stderr")"
touch "$WORK/srv/stop-server"
echo "PASS"
