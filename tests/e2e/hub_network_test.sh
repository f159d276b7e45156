#!/usr/bin/env bash
# A network of three stations on one broker: each orb5mon fed by its own orbsim (the same
# pass, faults of its own, so each misses other frames) publishes what it accepts, and
# two hubs record it at once, one into SQLite and one into PostgreSQL. Each export is byte
# for byte the union of the stations' archives, each frame once, in time order, and the
# report counts for each station exactly the packets of its archive.
. "$(dirname "$0")/hub_lib.sh"

pg_usable || skip "PostgreSQL's server programs cannot run here"
start_broker
start_pg
start_hub hub-sqlite.log --broker "127.0.0.1:$MPORT" --db "$WORK/hub.sqlite" --client-id hub-sqlite
start_hub hub-pg.log --broker "127.0.0.1:$MPORT" --db "$PG_URL" --client-id hub-pg
wait_for 10 grep -q "connected" "$WORK/hub-sqlite.log" || fail "the SQLite hub did not connect"
wait_for 10 grep -q "connected" "$WORK/hub-pg.log" || fail "the PostgreSQL hub did not connect"

PASS=(--seed 11 --fast --duration 240)
start_station st1 N0AAA "${PASS[@]}" --fault-seed 1 --bad-check 0.15
start_station st2 N0BBB "${PASS[@]}" --fault-seed 2 --drop-byte 0.15 --noise 0.3
start_station st3 N0CCC "${PASS[@]}" --fault-seed 3 --breaks 0.15 --other 0.2
for s in st1 st2 st3; do
    wait_for 60 station_done $s || fail "$s: $(archived $s) archived of $(sent $s) sent"
done
python3 "$archive_py" union "$WORK"/data-* > "$WORK/union"
total=$(python3 "$archive_py" count "$WORK/union")
for s in st1 st2 st3; do
    [ "$(archived $s)" -lt "$total" ] || fail "$s heard every frame of the union: the faults missed nothing"
done
for db in "$WORK/hub.sqlite" "$PG_URL"; do
    for s in st1:N0AAA st2:N0BBB st3:N0CCC; do
        wait_for 30 hub_has "$db" "${s#*:}" "$(archived "${s%%:*}")" ||
            fail "$db: ${s#*:} has $(station_frames "$db" "${s#*:}") frames, its archive $(archived "${s%%:*}")"
    done
    union_is_exported "$db"
    "$orbhub" stats --db "$db" --format json | python3 -c '
import json, sys
d = json.load(sys.stdin)
t = d["total"]
assert t["frames"] == int(sys.argv[1]) and t["stations"] == 3, t
assert t["receptions"] == sum(s["frames"] for s in d["stations"]), d
assert sum(h["frames"] for h in d["hours"]) == t["frames"], d["hours"]
' "$total" || fail "$db: report"
done
for s in st1 st2 st3; do quit_station $s; done
stop_hub
kill -TERM "${E2E_PIDS[-5]}" 2>/dev/null || true
echo PASS
