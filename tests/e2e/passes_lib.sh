# shellcheck shell=bash
# Shared by the passes_*_test.sh end-to-end tests (on top of kiss_lib.sh): a broker of
# the test's own, subscribers, and a pass made to begin seconds from now: the elements of
# a made-up satellite that passtle makes rise over the station when asked.
. "$(dirname "${BASH_SOURCE[0]}")/kiss_lib.sh"

orbpass=$ORB_BIN/orbpass/orbpass
passtle=$ORB_BIN/tools/passtle
need "$orbpass" "$passtle"
command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
# shellcheck disable=SC2034  # the topic of the scripts that source this
TOPIC=orbtools/orb5mon

# start_broker: mosquitto on a free loopback port ($MPORT).
start_broker() {
    MPORT=$(free_port) || fail "no free loopback port"
    mosquitto -p "$MPORT" > "$WORK/broker.log" 2>&1 &
    E2E_PIDS+=($!)
    wait_for 10 mosquitto_pub -h 127.0.0.1 -p "$MPORT" -t ready -m ready || fail "the broker did not start"
}

# sub NAME TOPIC: a subscriber of TOPIC into $WORK/NAME, ready once a probe reached it.
sub() {
    mosquitto_sub -h 127.0.0.1 -p "$MPORT" -q 1 -t "$2" > "$WORK/$1" 2>/dev/null &
    E2E_PIDS+=($!)
    wait_for 10 eval "mosquitto_pub -h 127.0.0.1 -p $MPORT -t $2 -m probe-$1 && grep -q probe-$1 $WORK/$1" ||
        fail "subscriber $1 not ready"
}

utc() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%S; }

# make_pass RISE UP: the elements ($WORK/quill.tle) of a satellite that rises over the
# station (LAT, LON, ALT) RISE seconds from the whole second now and stays up UP seconds
# (passtle; a short pass is a low one); `where` holds orbpass's options for them,
# $WORK/pass.json the pass orbpass predicts.
make_pass() {
    LAT=52.1234 LON=-4.3211 ALT=35
    "$passtle" --station "$LAT,$LON,$ALT" --rise-in "$1" --up "$2" --norad 99505 --name QUILL-5 \
        > "$WORK/quill.tle" 2> "$WORK/passtle.txt" || fail "passtle: $(cat "$WORK/passtle.txt")"
    where=(--elements "$WORK/quill.tle" --norad 99505 --station "$LAT,$LON,$ALT" --min-elevation 0)
    "$orbpass" "${where[@]}" --from "$(utc $(( $(date +%s) - 60 )))" --days 0.01 --format json > "$WORK/pass.json" ||
        fail "orbpass"
    grep -q '"aos"' "$WORK/pass.json" || fail "no pass predicted: $(cat "$WORK/pass.json")"
}

# station_file [LINE...]: $WORK/station.cfg for the pass, MQTT to the broker.
station_file() {
    {
        printf 'callsign = N0CALL\nlatitude = %s\nlongitude = %s\naltitude = %s\n' "$LAT" "$LON" "$ALT"
        printf 'elements = %s\nmin_elevation = 0\ndownlink = 437000000\nmqtt = 127.0.0.1:%s\n' \
            "$WORK/quill.tle" "$MPORT"
        printf '%s\n' "$@"
    } > "$WORK/station.cfg"
}

# start_station: the far end and the monitor with the station file, its data in $WORK/data.
start_station() {
    mkdir -p "$WORK/home" "$WORK/data"
    start_peer pty
    start_monitor "COM1=$(cat "$WORK/slave")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
        "XDG_CONFIG_HOME=$WORK/home" "SATDATA=$WORK/data" -- /a
    port_ready
}

# expected_report PACKETS REJECTED: the report the monitor should write, from the
# prediction, the packets' records (as MQTT carried them, with their reception times) and
# the satellite's place at each of them.
expected_report() {
    mkdir -p "$WORK/at"
    python3 -c '
import json, sys
for line in open(sys.argv[1]):
    print(json.loads(line)["received"])' "$1" > "$WORK/received"
    local at ms
    while read -r at; do
        ms=$(python3 -c 'import calendar,sys,time; w,_,f=sys.argv[1].rstrip("Z").partition("."); print(calendar.timegm(time.strptime(w,"%Y-%m-%dT%H:%M:%S"))*1000+int(f))' "$at")
        "$orbpass" "${where[@]}" --at "${at%Z}" --format json > "$WORK/at/$ms.json" || fail "orbpass --at $at"
    done < "$WORK/received"
    /usr/bin/python3 "$ORB_SRC/tests/e2e/pass_check.py" "$WORK/pass.json" "$1" "$WORK/at" \
        "$LAT" "$LON" "$ALT" "$2" || fail "pass_check"
}
