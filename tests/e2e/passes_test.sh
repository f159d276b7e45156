#!/usr/bin/env bash
# The monitor's pass watch over a pass made to begin seconds after the test starts (the
# elements of a made-up satellite that passtle makes rise then, up for 40 s). The
# station is retained on <topic>/station; AOS is told on row 25; the statistics page
# shows the pass block; frames sent during the pass (one that fails its check) are
# counted; at LOS the pass's report is one line of SATDATA/passes.jsonl and the same
# object on <topic>/pass.
. "$(dirname "$0")/passes_lib.sh"

start_broker
sub passes "$TOPIC/pass"
sub packets "$TOPIC/packet"
make_pass 20.5 40
# shellcheck disable=SC2119  # no lines beyond the pass's
station_file
start_station

station=$(mosquitto_sub -h 127.0.0.1 -p "$MPORT" -t "$TOPIC/station" -C 1 -W 10) || fail "no retained station"
[ "$station" = "{\"callsign\":\"N0CALL\",\"latitude\":$LAT,\"longitude\":$LON,\"altitude\":$ALT}" ] ||
    fail "station: $station"

wait_for 60 eval 'row 25 | grep -qE "AOS Quill-5 max [0-9]+\.[0-9] deg"' || fail "no AOS on row 25: $(row 25)"
# The statistics page's pass block, right of its figures, during the pass.
tm send-keys -t orb f
# block ROW: columns 62-80 of a row, trailing blanks cut.
block() { tm capture-pane -p -t orb | sed -n "${1}p" | cut -c62-80 | sed 's/ *$//'; }
# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 10 eval '[ "$(block 2)" = "Quill-5 in pass" ]' || fail "no pass block: $(block 2)"
block 3 | grep -qE '^Elevation +[0-9]+\.[0-9] deg$' || fail "elevation: $(block 3)"
block 4 | grep -qE '^Azimuth +[0-9]+\.[0-9] deg$' || fail "azimuth: $(block 4)"
block 5 | grep -qE '^Doppler +[-+][0-9]+ Hz$' || fail "Doppler: $(block 5)"
block 6 | grep -qE '^Sunlit +(yes|no)$' || fail "sunlit: $(block 6)"
los=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["passes"][0]["los"][11:19])' "$WORK/pass.json")
[ "$(block 7)" = "LOS (UTC)  $los" ] || fail "LOS: $(block 7)"
[ "$(block 8)" = "Elements      0.0 d" ] || fail "elements: $(block 8)"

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

grep -v '^probe' "$WORK/packets" > "$WORK/records" || true
[ "$(wc -l < "$WORK/records")" = 6 ] || fail "packets: $(cat "$WORK/packets")"
expected_report "$WORK/records" 1 > "$WORK/expect"
got=$(cat "$WORK/data/passes.jsonl")
[ "$got" = "$(cat "$WORK/expect")" ] || fail "report: $got
expected: $(cat "$WORK/expect")"
# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 10 eval '[ "$(grep -vc "^probe" "$WORK/passes")" = 1 ]' || fail "MQTT pass: $(cat "$WORK/passes")"
[ "$(grep -v '^probe' "$WORK/passes")" = "$got" ] || fail "MQTT pass: $(cat "$WORK/passes")"

tm send-keys -t orb q
ended_normally
echo "PASS"
