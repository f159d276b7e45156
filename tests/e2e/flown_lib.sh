# shellcheck shell=bash
# Shared by the pass_flown*_test.sh scripts (on top of hub_lib.sh: the broker, stations
# of orbsim feeding orb5mon, the hub): a pass that orbsim flies over the station (the
# elements of a satellite that passtle makes rise seconds from now), the lines of a
# station file that give the monitor those elements and the station's place, and the
# pass report a station should write, made from orbsim's log (tests/e2e/pass_flown.py).
. "$(dirname "${BASH_SOURCE[0]}")/hub_lib.sh"

passtle=$ORB_BIN/tools/passtle
orbpass=$ORB_BIN/orbpass/orbpass
need "$passtle" "$orbpass"
flown_py=$ORB_SRC/tests/e2e/pass_flown.py
PLACE=52.1234,-4.3211,120
# What every station's orbsim is given: the pass over the station, on the real clock.
# shellcheck disable=SC2034  # for the scripts that source this
SIM_PASS=(--elements "$WORK/sat.tle" --station "$PLACE" --duration 90)
WHERE=(--elements "$WORK/sat.tle" --norad 99505 --station "$PLACE" --min-elevation 0)

# fly_pass RISE UP: the elements ($WORK/sat.tle) of a satellite that rises over the
# station RISE seconds from the whole second now (a whole number and a half, so that AOS
# and LOS fall half a second clear of the seconds the frames are due at) and stays up UP
# seconds; AOS (POSIX seconds) as passtle tells it, with LOS in $WORK/pass.txt, and the
# pass as orbpass predicts it in $WORK/pass.json.
fly_pass() {
    "$passtle" --station "$PLACE" --rise-in "$1" --up "$2" --norad 99505 --name QUILL-5 \
        > "$WORK/sat.tle" 2> "$WORK/pass.txt" || fail "passtle: $(cat "$WORK/pass.txt")"
    read -r _ AOS _ < "$WORK/pass.txt"
    "$orbpass" "${WHERE[@]}" --from "$(date -u -d "@$(( ${AOS%.*} - 60 ))" +%FT%T)" --days 0.01 \
        --format json > "$WORK/pass.json" || fail "orbpass"
}

# flown_station NAME TOPIC: the lines of NAME's station file that the pass needs: the
# place, the elements, and the station's own MQTT topic.
flown_station() {
    local lat lon alt
    IFS=, read -r lat lon alt <<< "$PLACE"
    printf 'latitude = %s\nlongitude = %s\naltitude = %s\nelements = %s\nmqtt_topic = %s\n' \
        "$lat" "$lon" "$alt" "$WORK/sat.tle" "$2" > "$WORK/$1.extra"
}

# report_of NAME: the station's pass report, once it has written it ($WORK/NAME.report).
report_of() {
    local file=$WORK/data-$1/passes.jsonl
    wait_for 90 test -s "$file" || fail "$1: no pass report"
    [ "$(wc -l < "$file")" = 1 ] || fail "$1: reports: $(cat "$file")"
    cp "$file" "$WORK/$1.report"
}

# report_is NAME CALLSIGN REJECTED: the report of station NAME is, whole, the one made
# from its orbsim's log ($WORK/NAME.log) and the pass (REJECTED: see pass_flown.py).
report_is() {
    local want
    report_of "$1"
    want=$(/usr/bin/python3 "$flown_py" record "$WORK/$1.log" "$WORK/pass.txt" "$WORK/pass.json" "$2" "$3" \
        "$WORK/$1.report" "$orbpass" "${WHERE[@]}") || fail "pass_flown.py record"
    [ "$(cat "$WORK/$1.report")" = "$want" ] || fail "$1: report: $(cat "$WORK/$1.report")
expected: $want"
}

# logged NAME: the frames in orbsim's log of station NAME.
logged() { awk '{ print $1 }' "$WORK/$1.log" | uniq | wc -l; }

# at_once LAUNCH NAME...: LAUNCH (a function) starts the orbsims of the stations NAME...;
# it is run at the start of a whole second of the clock, and again until every orbsim
# started within that one second: a frame's bytes follow its cycle's number from the
# start, so only orbsims of one seed that start in the same second send the same frame
# at the same time.
early_in_second() {
    local us=${EPOCHREALTIME//[.,]/}
    [ $(( us % 1000000 )) -lt 200000 ]
}
at_once() {
    local launch=$1 name before after
    shift
    for _ in 1 2 3 4 5; do
        wait_for 3 early_in_second
        before=${EPOCHREALTIME%[.,]*}
        "$launch"
        for name in "$@"; do sim_port "$name"; done
        after=${EPOCHREALTIME%[.,]*}
        [ "$before" = "$after" ] && return 0
        for name in "$@"; do
            kill "$(cat "$WORK/$name.simpid")" 2>/dev/null || true
            wait "$(cat "$WORK/$name.simpid")" 2>/dev/null || true
        done
    done
    fail "the orbsims did not start within one second"
}
