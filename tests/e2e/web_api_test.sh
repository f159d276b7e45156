#!/usr/bin/env bash
# The web view's API against a monitor fed through a pseudo-terminal: /api/latest (204
# before the first packet, then the same record as orbexport's line plus the station),
# /api/channels, /api/stats, /api/history, /metrics through prometheus_client's parser,
# bad requests, 64 event clients and one more, a client that stops reading (dropped
# while the other and the screen go on), and a port already taken.
. "$(dirname "$0")/kiss_lib.sh"

orbexport=$ORB_BIN/exporter/orbexport
need "$orbexport"
# Debian's own python3, for which python3-prometheus-client is installed.
client() { /usr/bin/python3 "$ORB_SRC/tests/e2e/web_client.py" "$@"; }
/usr/bin/python3 -c 'import prometheus_client' 2>/dev/null ||
    skip "python3-prometheus-client is not installed"

HPORT=$(free_port) || fail "no free port"
printf 'callsign = N0CALL\nhttp = %s\n' "$HPORT" > "$WORK/station.cfg"
mkdir -p "$WORK/home" "$WORK/data"
start_peer pty
start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" -- /a
E2E_LOGS+=("$WORK/stderr")
# answers PATH STATUS: the web view answers PATH with STATUS.
answers() { [ "$(client get "$HPORT" "$1" | head -1)" = "$2" ]; }
wait_for 10 answers /api/stats 200 || fail "the web view does not answer"
[ "$(client get "$HPORT" /api/latest)" = 204 ] || fail "latest before the first packet: $(client get "$HPORT" /api/latest)"

T1=1797800700
# Battery voltage (below its limit), current, bus voltage; a status word; a frame that
# fails its check; noise ending in FESC (dropped as a bad escape at the next FEND); then
# a second packet.
"$kissframe" $T1 0x2000 1000 2050 1500 0x2040 0x0A55 > "$WORK/f1"
"$kissframe" -x $((T1 + 1)) 0x2000 4000 > "$WORK/bad"
"$kissframe" $((T1 + 2)) 0x2000 2800 > "$WORK/f2"
printf '\x41\xdb' > "$WORK/esc"
cat "$WORK/f1" "$WORK/bad" "$WORK/esc" "$WORK/f2" > "$WORK/pass1"
send pass1 "$WORK/pass1"
wait_for 10 screen_has "Dec 20 21:05:02" || fail "frame 2 not shown"
latest_is() { client get "$HPORT" /api/latest | grep -q "$1"; }
wait_for 10 latest_is 21:05:02Z || fail "latest not the second packet"

# /api/latest is the record MQTT carries: orbexport's line of the archived packet, plus
# the station.
SATCFG=$ORB_SRC/examples "$orbexport" --format jsonl "$WORK/data" | sed 's/}$/,"station":"N0CALL"}/' > "$WORK/expect"
printf '200\n%s' "$(tail -1 "$WORK/expect")" > "$WORK/expect-latest"
client get "$HPORT" /api/latest > "$WORK/latest"
cmp -s "$WORK/latest" "$WORK/expect-latest" || fail "latest: $(cat "$WORK/latest")"

# The configuration: every channel of the example, its limits and page.
client get "$HPORT" /api/channels | tail -n +2 | python3 -c '
import json, sys
c = {x["channel"]: x for x in json.load(sys.stdin)}
assert sorted(c) == list(range(20)) + [64, 65, 66], sorted(c)
assert c[0] == {"channel": 0, "type": "analog", "name": "Battery voltage", "units": "V",
                "limits": {"low": 10.5, "high": 14.5}, "page": 0}, c[0]
assert c[3]["limits"] is None and c[3]["units"] == "mA", c[3]
assert c[64] == {"channel": 64, "type": "status", "name": "RX status", "units": "",
                 "limits": None, "page": 1}, c[64]
' || fail "channels: $(client get "$HPORT" /api/channels)"

# The statistics page's counts, and the history of channel 0 (both its samples).
client get "$HPORT" /api/stats | tail -n +2 | python3 -c '
import json, sys
s = json.load(sys.stdin)
assert (s["bytes"] > 0 and s["kiss_frames"], s["packets"]) == (True and 4, 2), s
assert s["rejected"] == {"foreign": 0, "check": 1, "short": 0, "long": 0, "escape": 1}, s["rejected"]
assert s["link"] == {"state": "up", "down_since": None, "returns": 0}, s["link"]
assert s["archive"] == {"state": "on", "written": 2, "failed": 0}, s["archive"]
assert s["last_accepted"].endswith("Z") and s["last_accepted_age"] >= 0, s
assert len(s["minutes"]) == 5 and sum(m["packets"] for m in s["minutes"]) == 2, s["minutes"]
assert s["device"] == sys.argv[1] and s["outputs"] == [], s
' "$(cat "$WORK/slave")" || fail "stats: $(client get "$HPORT" /api/stats)"
printf '200\n[{"time":%d,"raw":1000,"value":4.88},{"time":%d,"raw":2800,"value":13.664}]' $T1 $((T1 + 2)) > "$WORK/expect-history"
client get "$HPORT" '/api/history?channel=0' > "$WORK/history"
cmp -s "$WORK/history" "$WORK/expect-history" || fail "history: $(cat "$WORK/history")"

# /metrics as Prometheus's own parser reads it.
client metrics "$HPORT" | grep -v '^orb5mon_bytes_total ' > "$WORK/metrics" || fail "metrics not parsed"
cat > "$WORK/expect-metrics" <<EOF
orb5mon_frames_total 4.0
orb5mon_packets_accepted_total 2.0
orb5mon_frames_rejected_total{reason="foreign"} 0.0
orb5mon_frames_rejected_total{reason="check"} 1.0
orb5mon_frames_rejected_total{reason="short"} 0.0
orb5mon_frames_rejected_total{reason="long"} 0.0
orb5mon_frames_rejected_total{reason="escape"} 1.0
orb5mon_link_losses_total 0.0
orb5mon_link_returns_total 0.0
orb5mon_archive_write_errors_total 0.0
orb5mon_web_clients_dropped_total 0.0
orb5mon_web_clients 0.0
orb5mon_last_packet_time_seconds $((T1 + 2)).0
orb5mon_channel_value{channel="0",name="Battery voltage",units="V"} 13.664
orb5mon_channel_value{channel="1",name="Battery current",units="mA"} 2.0
orb5mon_channel_value{channel="2",name="Bus voltage",units="V"} 9.15
orb5mon_device_info{device="$(cat "$WORK/slave")"} 1.0
EOF
cmp -s "$WORK/metrics" "$WORK/expect-metrics" || fail "metrics: $(diff "$WORK/metrics" "$WORK/expect-metrics")"

client bad "$HPORT" || fail "bad requests"

# 64 event clients, one more refused; a packet reaches the 64.
"$kissframe" $((T1 + 3)) 0x2000 2810 > "$WORK/f3"
got=$(client clients "$HPORT" "$WORK" "$WORK/f3") || fail "64 clients"
[ "$got" = "2026-12-20T21:05:03Z" ] || fail "the clients' packet: $got"

# A client that stops reading is dropped; the one that reads gets every packet, and the
# screen goes on.
# Packets of all 20 channels, so that the burst is several times what a client's queue
# and its socket hold.
N=400
REST=(2050 1500 826 1 369 1 271 1 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000 2000)
for i in $(seq "$N"); do "$kissframe" $((T1 + 10 + i)) 0x2000 $((2000 + i)) "${REST[@]}"; done > "$WORK/burst"
client slow "$HPORT" "$WORK" "$WORK/burst" "$N" || fail "the client that stops reading"
wait_for 10 screen_has "Dec 20 21:11:50" || fail "the screen did not go on: $(row 1)"
# Sample n of a channel of three slots is in slot n mod 3: the last three of 403.
expect_row 2 "$(slot 'Battery voltage' '    11.71 ')$(slot 'Battery voltage' '    11.70 ')$(slot 'Battery voltage' '    11.71 ')"

tm send-keys -t orb q
ended_normally

# A port already taken: told once at start, and the monitor runs on without the view.
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)
open(sys.argv[2], "w").close(); time.sleep(60)' "$HPORT" "$WORK/held" &
E2E_PIDS+=($!)
wait_for 10 test -e "$WORK/held" || fail "the port was not taken"
rm -f "$WORK/status"
tm kill-server 2>/dev/null || true
start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" --
"$kissframe" $((T1 + 500)) 0x2000 1200 > "$WORK/f4"
wait_for 10 screen_has "Page =" || fail "no screen"
send f4 "$WORK/f4"
wait_for 10 screen_has "Dec 20 21:13:20" || fail "no reception beside a port taken"
tm send-keys -t orb q
wait_for 20 test -s "$WORK/status" || fail "the monitor did not end"
printf 'orb5mon: web view on 127.0.0.1:%s not started: Address already in use\n' "$HPORT" > "$WORK/expect-err"
grep -v '^Reading ' "$WORK/stderr" | cmp -s - "$WORK/expect-err" || fail "stderr: $(cat "$WORK/stderr")"
echo "PASS"
