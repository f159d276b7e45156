#!/usr/bin/env bash
# The station's MQTT publishing against a broker of its own on a free loopback port: the
# record of each accepted packet on <topic>/packet (orbexport's JSON line of the same
# packet plus the station), the newest retained on <topic>/latest, and a broker stopped
# and started again in the middle of a pass: reception goes on, later packets arrive.
. "$(dirname "$0")/kiss_lib.sh"

orbexport=$ORB_BIN/exporter/orbexport
need "$orbexport"
command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin

MPORT=$(free_port) || fail "no free loopback port"
TOPIC=orbtools/orb5mon
BROKER=
start_broker() {
    mosquitto -p "$MPORT" > "$WORK/broker.log" 2>&1 &
    BROKER=$!
    E2E_PIDS+=("$BROKER")
    wait_for 10 mosquitto_pub -h 127.0.0.1 -p "$MPORT" -t ready -m ready || fail "the broker did not start"
}
# subscribe NAME: a subscriber of <topic>/packet into $WORK/NAME, ready once a probe
# published after it started has reached it.
subscribe() {
    mosquitto_sub -h 127.0.0.1 -p "$MPORT" -q 1 -t "$TOPIC/packet" > "$WORK/$1" 2>/dev/null &
    E2E_PIDS+=($!)
    wait_for 10 eval "mosquitto_pub -h 127.0.0.1 -p $MPORT -t $TOPIC/packet -m probe-$1 && grep -q probe-$1 $WORK/$1" ||
        fail "subscriber $1 not ready"
}
# records NAME: the lines of NAME that are not probes.
records() { grep -v '^probe' "$WORK/$1" || true; }

start_broker
subscribe sub1
printf 'callsign = N0CALL\nmqtt = 127.0.0.1:%s\n' "$MPORT" > "$WORK/station.cfg"
mkdir -p "$WORK/home" "$WORK/data"
start_peer pty
start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" -- /a
printf '\rkiss on\rrestart\r' > "$WORK/expect-start"
wait_for 20 received_is "$WORK/expect-start" || fail "the TNC start commands"

T1=1797800700
# Battery voltage, current, bus voltage; a status word; a frame that fails its check.
"$kissframe" $T1 0x2000 1000 2050 1500 0x2040 0x0A55 > "$WORK/f1"
"$kissframe" -x $((T1 + 1)) 0x2000 4000 > "$WORK/bad"
"$kissframe" $((T1 + 2)) 0x2000 1100 > "$WORK/f2"
cat "$WORK/f1" "$WORK/bad" "$WORK/f2" > "$WORK/pass1"
send pass1 "$WORK/pass1"
wait_for 10 screen_has "Dec 20 21:05:02" || fail "frame 2 not shown"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ "$(records sub1 | wc -l)" = 2 ]' || fail "records: $(cat "$WORK/sub1")"

# Field by field, the first record.
records sub1 | head -1 | WORK=$WORK python3 -c '
import json, sys
r = json.loads(sys.stdin.read())
assert list(r) == ["time", "satellite", "config", "samples", "bits", "station", "frame", "received"], list(r)
assert r["time"] == "2026-12-20T21:05:00Z", r["time"]
assert r["satellite"] == "Quill-5" and r["config"] == "orb5mon" and r["station"] == "N0CALL"
s = r["samples"]
assert [x["channel"] for x in s] == [0, 1, 2, 64], s
assert s[0] == {"channel": 0, "name": "Battery voltage", "raw": 1000, "value": 4.88, "units": "V", "limit": "low"}, s[0]
assert s[1]["name"] == "Battery current" and s[1]["raw"] == 2050 and abs(s[1]["value"] - 2.0) < 1e-9 and s[1]["units"] == "mA"
assert s[2]["raw"] == 1500 and abs(s[2]["value"] - 9.15) < 1e-9
assert s[3]["value"] is None and s[3]["units"] == "" and s[3]["limit"] == "" and s[3]["raw"] == 0xA55
bits = {b["name"]: b for b in r["bits"]}
assert len(r["bits"]) == 8 and all(list(b) == ["channel", "bit", "name", "state"] for b in r["bits"]), r["bits"]
assert bits["Receiver power"]["state"] == "ON" and bits["Receiver watchdog"]["state"] == "TRIPPED", r["bits"]
assert bits["Receiver power"]["channel"] == 64, r["bits"]
import base64, re, os, time
kiss = open(os.environ["WORK"] + "/f1", "rb").read()
assert kiss[0] == 0xC0 and kiss[1] == 0 and kiss[-1] == 0xC0 and 0xDB not in kiss, kiss
assert base64.b64decode(r["frame"], validate=True) == kiss[2:-1], r["frame"]
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", r["received"]), r["received"]
got = time.mktime(time.strptime(r["received"][:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone
assert abs(got - time.time()) < 120, r["received"]
' || fail "record 1: $(records sub1 | head -1)"

# The records are orbexport's lines of the archived packets, the station added.
SATCFG=$ORB_SRC/examples "$orbexport" --format jsonl "$WORK/data" | sed 's/}$/,"station":"N0CALL"}/' > "$WORK/expect1"
plain() { records "$1" | sed 's/,"frame":"[^"]*","received":"[^"]*"}$/}/'; }
plain sub1 | cmp -s - "$WORK/expect1" || fail "records differ from orbexport: $(plain sub1 | diff - "$WORK/expect1")"

# The newest, retained, for a subscriber that comes later.
latest=$(mosquitto_sub -h 127.0.0.1 -p "$MPORT" -t "$TOPIC/latest" -C 1 -W 5) || fail "no retained record"
[ "$latest" = "$(records sub1 | tail -1)" ] || fail "latest: $latest"

# The broker goes away: frames go on showing.
kill "$BROKER"; wait "$BROKER" 2>/dev/null || true
"$kissframe" $((T1 + 3)) 0x2000 1200 > "$WORK/f3"
send f3 "$WORK/f3"
wait_for 10 screen_has "Dec 20 21:05:03" || fail "frame 3 not shown while the broker is away"
expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '     5.37 ')$(slot 'Battery voltage' '     5.86 ')"

# It comes back: a packet after that reaches a new subscriber.
start_broker
subscribe sub2
"$kissframe" $((T1 + 9)) 0x2000 1300 > "$WORK/f4"
send f4 "$WORK/f4"
wait_for 10 screen_has "Dec 20 21:05:09" || fail "frame 4 not shown"
wait_for 60 eval 'records sub2 | grep -q "\"time\":\"2026-12-20T21:05:09Z\""' ||
    fail "no record after the broker came back: $(cat "$WORK/sub2")"

tm send-keys -t orb q
ended_normally
echo "PASS"
