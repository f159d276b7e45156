#!/usr/bin/env bash
# The monitor's pass watch over a pass made to begin seconds after the test starts: a
# made-up satellite's elements with their epoch now, the station under its track and a
# minimum elevation of 70 degrees, so that the pass lasts about 40 s. AOS is told on row
# 25; frames sent during the pass (one that fails its check) are counted; at LOS the
# pass's report is one line of SATDATA/passes.jsonl, the same object on MQTT
# <topic>/pass, and the station is retained on <topic>/station.
. "$(dirname "$0")/kiss_lib.sh"

orbpass=$ORB_BIN/orbpass/orbpass
need "$orbpass"
command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin

MPORT=$(free_port) || fail "no free loopback port"
TOPIC=orbtools/orb5mon
mosquitto -p "$MPORT" > "$WORK/broker.log" 2>&1 &
E2E_PIDS+=($!)
wait_for 10 mosquitto_pub -h 127.0.0.1 -p "$MPORT" -t ready -m ready || fail "the broker did not start"
# sub NAME TOPIC: a subscriber of TOPIC into $WORK/NAME, ready once a probe reached it.
sub() {
    mosquitto_sub -h 127.0.0.1 -p "$MPORT" -q 1 -t "$2" > "$WORK/$1" 2>/dev/null &
    E2E_PIDS+=($!)
    wait_for 10 eval "mosquitto_pub -h 127.0.0.1 -p $MPORT -t $2 -m probe-$1 && grep -q probe-$1 $WORK/$1" ||
        fail "subscriber $1 not ready"
}
sub passes "$TOPIC/pass"
sub packets "$TOPIC/packet"

# The elements, and the station beside the satellite's track 45 s from now (right under
# it the culmination of a pass over the zenith would be ill-defined).
NOW=$(date +%s)
/usr/bin/python3 "$ORB_SRC/tests/e2e/pass_elements.py" "$NOW" > "$WORK/quill.tle"
utc() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%S; }
"$orbpass" --elements "$WORK/quill.tle" --norad 99505 --station 0,0 --at "$(utc $((NOW + 45)))" \
    --format json > "$WORK/below.json" || fail "orbpass --at"
read -r LAT LON < <(python3 -c 'import json,sys; b=json.load(open(sys.argv[1])); print(b["latitude"], round(b["longitude"] + 0.6, 4))' "$WORK/below.json")
ALT=35
where=(--elements "$WORK/quill.tle" --norad 99505 --station "$LAT,$LON,$ALT" --min-elevation 70)
"$orbpass" "${where[@]}" --from "$(utc $((NOW - 60)))" --days 0.01 --format json > "$WORK/pass.json" ||
    fail "orbpass"
grep -q '"aos"' "$WORK/pass.json" || fail "no pass predicted: $(cat "$WORK/pass.json")"

cat > "$WORK/station.cfg" <<CFG
callsign = N0CALL
latitude = $LAT
longitude = $LON
altitude = $ALT
elements = $WORK/quill.tle
min_elevation = 70
downlink = 437000000
mqtt = 127.0.0.1:$MPORT
CFG
mkdir -p "$WORK/home" "$WORK/data"
start_peer pty
start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" -- /a
port_ready

station=$(mosquitto_sub -h 127.0.0.1 -p "$MPORT" -t "$TOPIC/station" -C 1 -W 10) || fail "no retained station"
[ "$station" = "{\"callsign\":\"N0CALL\",\"latitude\":$LAT,\"longitude\":$LON,\"altitude\":$ALT}" ] ||
    fail "station: $station"

wait_for 60 eval 'row 25 | grep -qE "AOS Quill-5 max [0-9]+\.[0-9] deg"' || fail "no AOS on row 25: $(row 25)"
T1=1797800700
for i in 1 2 3 4 5 6; do
    if [ "$i" = 3 ]; then
        "$kissframe" -x $((T1 + 50)) 0x2000 4000 > "$WORK/bad"
        send bad "$WORK/bad"
    fi
    "$kissframe" $((T1 + i)) 0x2000 $((1000 + i)) > "$WORK/f$i"
    send "f$i" "$WORK/f$i"
    wait_for 10 screen_has "Dec 20 21:05:0$i" || fail "frame $i not shown"
done

wait_for 90 test -s "$WORK/data/passes.jsonl" || fail "no pass report: $(cat "$WORK/stderr")"
wait_for 10 eval 'row 25 | grep -qE "LOS Quill-5 6/[0-9]+ frames"' || fail "no LOS on row 25: $(row 25)"
[ "$(wc -l < "$WORK/data/passes.jsonl")" = 1 ] || fail "reports: $(cat "$WORK/data/passes.jsonl")"

# The expected line, from the prediction, the packets' reception times and the place at
# each of them.
grep -v '^probe' "$WORK/packets" > "$WORK/records" || true
[ "$(wc -l < "$WORK/records")" = 6 ] || fail "packets: $(cat "$WORK/packets")"
mkdir "$WORK/at"
python3 -c '
import json, sys
for line in open(sys.argv[1]):
    print(json.loads(line)["received"])' "$WORK/records" > "$WORK/received"
while read -r at; do
    ms=$(python3 -c 'import calendar,sys,time; w,_,f=sys.argv[1].rstrip("Z").partition("."); print(calendar.timegm(time.strptime(w,"%Y-%m-%dT%H:%M:%S"))*1000+int(f))' "$at")
    "$orbpass" "${where[@]}" --at "${at%Z}" --format json > "$WORK/at/$ms.json" || fail "orbpass --at $at"
done < "$WORK/received"
/usr/bin/python3 "$ORB_SRC/tests/e2e/pass_check.py" "$WORK/pass.json" "$WORK/records" "$WORK/at" \
    "$LAT" "$LON" "$ALT" 1 > "$WORK/expect" || fail "pass_check"
got=$(cat "$WORK/data/passes.jsonl")
[ "$got" = "$(cat "$WORK/expect")" ] || fail "report: $got
expected: $(cat "$WORK/expect")"
# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 10 eval '[ "$(grep -vc "^probe" "$WORK/passes")" = 1 ]' || fail "MQTT pass: $(cat "$WORK/passes")"
[ "$(grep -v '^probe' "$WORK/passes")" = "$got" ] || fail "MQTT pass: $(cat "$WORK/passes")"

tm send-keys -t orb q
ended_normally
echo "PASS"
