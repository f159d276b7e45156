#!/usr/bin/env bash
# A pass above the deaf elevation that hears no frame: its report holds nulls and the
# whole pass as its gap, and the station alert of kind pass tells that the station is
# deaf: in the log, on <topic>/alert and retained on <topic>/alert/pass. The pass is a
# short one, so a low one (hundredths of a degree): the deaf elevation here is the horizon.
. "$(dirname "$0")/passes_lib.sh"

start_broker
sub passes "$TOPIC/pass"
sub alerts "$TOPIC/alert"
make_pass 15.5 30
station_file "alerts = on" "deaf_elevation = 0"
start_station
wait_for 60 eval 'row 25 | grep -qE "AOS Quill-5 max [0-9]+\.[0-9] deg"' || fail "no AOS on row 25: $(row 25)"
wait_for 90 test -s "$WORK/data/passes.jsonl" || fail "no pass report: $(cat "$WORK/stderr")"
: > "$WORK/none"
expected_report "$WORK/none" 0 > "$WORK/expect"
got=$(cat "$WORK/data/passes.jsonl")
[ "$got" = "$(cat "$WORK/expect")" ] || fail "report: $got
expected: $(cat "$WORK/expect")"

# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 10 eval '[ "$(grep -vc "^probe" "$WORK/alerts")" = 1 ]' || fail "alerts: $(cat "$WORK/alerts")"
grep -v '^probe' "$WORK/alerts" > "$WORK/alert"
retained=$(mosquitto_sub -h 127.0.0.1 -p "$MPORT" -t "$TOPIC/alert/pass" -C 1 -W 10) || fail "no retained alert"
[ "$retained" = "$(cat "$WORK/alert")" ] || fail "retained: $retained"
python3 - "$WORK/alert" "$WORK/data/passes.jsonl" <<'PY' || fail "alert: $(cat "$WORK/alert")"
import json, sys
a = json.load(open(sys.argv[1]))
r = json.load(open(sys.argv[2]))
assert list(a) == ["time", "satellite", "config", "station", "kind", "norad", "aos", "los", "max_elevation",
                   "frames_heard", "state", "previous", "text"], list(a)
assert (a["satellite"], a["config"], a["station"], a["kind"]) == ("Quill-5", "orb5mon", "N0CALL", "pass"), a
assert (a["norad"], a["aos"], a["los"], a["max_elevation"], a["frames_heard"]) == \
    (99505, r["aos"], r["los"], r["max_elevation"], 0), a
assert (a["state"], a["previous"]) == ("deaf", "heard"), a
assert a["text"] == "Pass of Quill-5 up to %.1f deg from %s heard no frame" % (r["max_elevation"], r["aos"]), a
PY
wait_for 10 grep -qE "^orb5mon: alert [0-9T:Z-]+ pass deaf: Pass of Quill-5 up to" "$WORK/stderr" ||
    fail "not logged: $(cat "$WORK/stderr")"
# shellcheck disable=SC2016  # evaluated anew at each try
wait_for 10 eval '[ "$(grep -v "^probe" "$WORK/passes")" = "$got" ]' || fail "MQTT pass: $(cat "$WORK/passes")"

tm send-keys -t orb q
ended_normally
echo "PASS"
