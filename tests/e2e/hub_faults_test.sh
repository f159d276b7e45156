#!/usr/bin/env bash
# Faults while a network's pass is recorded: two hubs at once into one PostgreSQL, and a
# third into SQLite that is killed with SIGKILL five times at random moments and started
# again; the broker stopped and started; PostgreSQL restarted. Each database's export is
# still exactly the union of the stations' archives, and the report counts each
# station's packets exactly.
. "$(dirname "$0")/hub_lib.sh"

pg_usable || skip "PostgreSQL's server programs cannot run here"
start_broker
start_pg
start_hub hub-a.log --broker "127.0.0.1:$MPORT" --db "$PG_URL" --client-id hub-a
start_hub hub-b.log --broker "127.0.0.1:$MPORT" --db "$PG_URL" --client-id hub-b
hub_c() { start_hub hub-c.log --broker "127.0.0.1:$MPORT" --db "$WORK/hub.sqlite" --client-id hub-c; }
hub_c
for h in a b c; do
    wait_for 10 grep -q connected "$WORK/hub-$h.log" || fail "hub $h did not connect"
done

PASS=(--seed 21 --duration 50)
start_station st1 N0AAA "${PASS[@]}" --fault-seed 1 --bad-check 0.1
start_station st2 N0BBB "${PASS[@]}" --fault-seed 2 --drop-byte 0.1
start_station st3 N0CCC "${PASS[@]}" --fault-seed 3 --breaks 0.1
# at N: waits until the first station has archived N packets.
# shellcheck disable=SC2016  # the string is evaluated anew at each try
at() { wait_for 60 eval '[ "$(archived st1 2>/dev/null || echo 0)" -ge '"$1"' ]' || fail "the pass stalled before $1"; }
kill_c() {
    kill -KILL "$HUB_PID"
    wait "$HUB_PID" 2>/dev/null || true
    hub_c
}
at $((2 + RANDOM % 4)); kill_c
at 8; stop_broker
at 11; start_broker
at $((13 + RANDOM % 3)); kill_c
at 17; stop_pg
at 20; start_pg
at $((22 + RANDOM % 4)); kill_c
at $((27 + RANDOM % 4)); kill_c
at $((32 + RANDOM % 4)); kill_c
for s in st1 st2 st3; do
    wait_for 60 station_done $s || fail "$s: $(archived $s) archived of $(sent $s) sent"
done
for db in "$PG_URL" "$WORK/hub.sqlite"; do
    for s in st1:N0AAA st2:N0BBB st3:N0CCC; do
        wait_for 60 hub_has "$db" "${s#*:}" "$(archived "${s%%:*}")" ||
            fail "$db: ${s#*:} has $(station_frames "$db" "${s#*:}") frames, its archive $(archived "${s%%:*}")"
    done
    union_is_exported "$db"
done
[ "$(psql_q 'SELECT COUNT(*) FROM receptions')" = "$(( $(archived st1) + $(archived st2) + $(archived st3) ))" ] ||
    fail "receptions in PostgreSQL: $(psql_q 'SELECT COUNT(*) FROM receptions')"
for s in st1 st2 st3; do quit_station $s; done
echo PASS
