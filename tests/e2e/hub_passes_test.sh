#!/usr/bin/env bash
# orbhub passes on SQLite and PostgreSQL: three stations' pass records, their stations
# and their packets through the broker into one hub; the records of one satellite whose
# windows overlap are one pass of the network, with each station's figures as it
# reported them and the union's counted from the frames the hub recorded (a frame heard
# by two stations once), whose figures are known here exactly: 50 frames of 75 expected
# in 150 s, gaps of 21, 22 and 11 s. A second pass heard by no one, the filters, a
# record sent twice and a bad one.
. "$(dirname "$0")/hub_lib.sh"
command -v mosquitto_pub >/dev/null || skip "no mosquitto_pub"
start_broker
T0=1797800700  # 2026-12-20 21:05:00 UTC, frame 0's packet time; frame i at T0 + 2 i
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }

# pass CALL AOS LOS HEARD REJECTED EXPECTED COVERAGE GAP: a pass record as a station
# publishes it (times from T0).
pass() {
    printf '{"satellite":"Quill-5","config":"orb5mon","norad":99505,"station":"%s","aos":"%s","culmination":"%s","los":"%s","max_elevation":%s,"aos_azimuth":12.0,"culmination_azimuth":95.4,"los_azimuth":178.2,"frames_heard":%s,"frames_rejected":%s,"first_frame":null,"first_elevation":null,"last_frame":null,"last_elevation":null,"frames_expected":%s,"coverage":%s,"longest_gap_s":%s}' \
        "$1" "$(iso $((T0 + $2)))" "$(iso $((T0 + ($2 + $3) / 2)))" "$(iso $((T0 + $3)))" "$9" "$4" "$5" "$6" "$7" "$8"
}
pub() { mosquitto_pub -h 127.0.0.1 -p "$MPORT" -q 1 "$@" || fail "mosquitto_pub $*"; }

expected_text="Quill-5 (orb5mon, NORAD 99505) $(iso $((T0 - 20))) - $(iso $((T0 + 130))), 3 stations
  station          AOS                   LOS                   max el  heard  rejected  expected  coverage  gap s
  N0AAA            $(iso $((T0 - 20)))  $(iso $((T0 + 60)))    47.3     25         1        40     0.625     21
  N0BBB            $(iso $((T0 + 20)))  $(iso $((T0 + 90)))    61.0     20         0        35     0.571     11
  N0CCC            $(iso $((T0 + 70)))  $(iso $((T0 + 130)))    12.5     15         2        30     0.500     21
  network          $(iso $((T0 - 20)))  $(iso $((T0 + 130)))    61.0     50                  75     0.667     22
  gain over the best station (N0AAA): +0.042
  gaps: $(iso $((T0 - 20))) 21 s, $(iso $((T0 + 69))) 22 s, $(iso $((T0 + 119))) 11 s

Quill-5 (orb5mon, NORAD 99505) $(iso $((T0 + 6000))) - $(iso $((T0 + 6300))), 1 station
  station          AOS                   LOS                   max el  heard  rejected  expected  coverage  gap s
  N0AAA            $(iso $((T0 + 6000)))  $(iso $((T0 + 6300)))    33.0      0         0       150     0.000    300
  network          $(iso $((T0 + 6000)))  $(iso $((T0 + 6300)))    33.0      0                 150     0.000    300
  gain over the best station (N0AAA): +0.000
  gaps: $(iso $((T0 + 6000))) 300 s"

# check DB: the whole report in each form, and the filters.
check() {
    local db=$1 got
    got=$("$orbhub" passes --db "$db") || fail "passes: status $?"
    [ "$got" = "$expected_text" ] || { diff <(echo "$expected_text") <(echo "$got"); fail "passes on $db"; }
    got=$("$orbhub" passes --db "$db" --format csv --from "$(iso $((T0 + 1000)))") || fail "csv"
    [ "$got" = "$(printf 'satellite,config,norad,row,station,aos,los,max_elevation,frames_heard,frames_rejected,frames_expected,coverage,longest_gap_s,gain\r
Quill-5,orb5mon,99505,station,N0AAA,%s,%s,33.0,0,0,150,0.000,300,\r
Quill-5,orb5mon,99505,network,,%s,%s,33.0,0,,150,0.000,300,0.000\r' \
        "$(iso $((T0 + 6000)))" "$(iso $((T0 + 6300)))" "$(iso $((T0 + 6000)))" "$(iso $((T0 + 6300)))")" ] ||
        fail "csv from: $got"
    got=$("$orbhub" passes --db "$db" --format json --to "$(iso $((T0 + 1000)))") || fail "json"
    python3 - "$got" "$T0" <<'PY' || fail "json: $got"
import json, sys
passes, t0 = json.loads(sys.argv[1]), int(sys.argv[2])
assert len(passes) == 1, passes
p = passes[0]
assert [s["station"] for s in p["stations"]] == ["N0AAA", "N0BBB", "N0CCC"]
a = p["stations"][0]
assert (a["latitude"], a["longitude"], a["altitude"]) == (52.1, 5.1, 10.0), a
assert p["stations"][2]["latitude"] is None and p["stations"][2]["altitude"] is None
assert p["network"] == {"frames_heard": 50, "frames_expected": 75, "coverage": 0.667, "longest_gap_s": 22,
                        "gaps": [{"from": "2026-12-20T21:04:40Z", "seconds": 21},
                                 {"from": "2026-12-20T21:06:09Z", "seconds": 22},
                                 {"from": "2026-12-20T21:06:59Z", "seconds": 11}],
                        "best_station": "N0AAA", "gain": 0.042}, p["network"]
PY
    [ "$("$orbhub" passes --db "$db" --satellite other)" = "(no pass)" ] || fail "--satellite other"
}

# run_network DB ID: the hub on DB, the three stations' messages, and the check.
run_network() {
    local db=$1 log=hub-$2.log
    start_hub "$log" --broker "127.0.0.1:$MPORT" --db "$db" --client-id "hub-passes-$2"
    wait_for 10 grep -q connected "$WORK/$log" || fail "the hub did not connect"
    pub -r -t orbtools/n0aaa/station -m '{"callsign":"N0AAA","latitude":52.1,"longitude":5.1,"altitude":10}'
    pub -r -t orbtools/n0bbb/station -m '{"callsign":"N0BBB","latitude":-3.5,"longitude":120.25,"altitude":null}'
    pub -r -t orbtools/n0ccc/station -m '{"callsign":"N0CCC","latitude":null,"longitude":null}'
    python3 "$ORB_SRC/tests/e2e/hub_messages.py" good 0 24 N0AAA | pub -t orbtools/n0aaa/packet -l
    python3 "$ORB_SRC/tests/e2e/hub_messages.py" good 15 34 N0BBB | pub -t orbtools/n0bbb/packet -l
    python3 "$ORB_SRC/tests/e2e/hub_messages.py" good 45 59 N0CCC | pub -t orbtools/n0ccc/packet -l
    pub -t orbtools/n0aaa/pass -m "$(pass N0AAA -20 60 25 1 40 0.625 21 47.3)"
    pub -t orbtools/n0aaa/pass -m "$(pass N0AAA -20 60 25 1 40 0.625 21 47.3)"
    pub -t orbtools/n0bbb/pass -m "$(pass N0BBB 20 90 20 0 35 0.571 11 61.0)"
    pub -t orbtools/n0ccc/pass -m "$(pass N0CCC 70 130 15 2 30 0.5 21 12.5)"
    pub -t orbtools/n0aaa/pass -m "$(pass N0AAA 6000 6300 0 0 150 0 300 33.0)"
    pub -t orbtools/n0ddd/pass -m '{"satellite":"Quill-5"}'
    wait_for 20 grep -qx "orbhub: orbtools/n0ddd/pass: no satellite or config; not recorded" "$WORK/$log" || fail "the bad record not told"
    wait_for 20 hub_has "$db" N0CCC 15 || fail "the packets not recorded"
    # shellcheck disable=SC2016  # evaluated at each try
    wait_for 20 eval '[ "$("$orbhub" passes --db "$db" --format csv | wc -l)" = 7 ]' || fail "the passes not recorded"
    stop_hub
    check "$db"
}

run_network "$WORK/hub.sqlite" sqlite
if pg_usable; then
    start_pg
    run_network "$PG_URL" pg
    stop_pg
else
    echo "PostgreSQL not usable here: SQLite only"
fi
echo PASS
