#!/usr/bin/env bash
# The broker hears of a message only once it is recorded. A message is read while the
# database is held by another writer, so it cannot be committed; the broker has no
# acknowledgement of it; the hub is killed with SIGKILL; started again once the database
# is free, it gets the message again from its session and records it. A message that
# comes twice (the same station and reception time) is recorded once; SIGHUP ends the
# hub as SIGTERM does. Into PostgreSQL, where the hub sends its batches while it reads on,
# a message whose batch waits on a table locked by another session is not acknowledged
# either, and once the lock is gone it is recorded. That PostgreSQL database holds the
# schema of version 1 at first: the hub takes it to version 3 (no foreign keys).
. "$(dirname "$0")/hub_lib.sh"
start_broker
DB=$WORK/hub.sqlite
hub() { start_hub hub.log --broker "127.0.0.1:$MPORT" --db "$DB" --client-id hub-ack; }
FRAME=qJiaQEBA4KKqkpiYavYD8PxCKGsAIOgDAgjcBUAgVQqYJA==
# message STATION MS: a good message of the frame from STATION, received at 09:18:05.MS.
message() {
    printf '{"time":"2026-12-20T21:05:00Z","satellite":"Quill-5","config":"orb5mon","samples":[],"bits":[],"station":"%s","frame":"%s","received":"2026-12-21T09:18:05.%sZ"}' \
        "$1" "$FRAME" "$2"
}
publish() { mosquitto_pub -h 127.0.0.1 -p "$MPORT" -q 1 -t orbtools/a/packet -m "$(message "$@")"; }
acks() { grep -c "Received PUBACK from hub-ack" "$WORK/broker.log" || true; }
receptions() { sqlite3 "$DB" "SELECT station || ' ' || received FROM receptions ORDER BY station, received" | tr '\n' ' '; }

hub
wait_for 10 grep -q connected "$WORK/hub.log" || fail "the hub did not connect"
publish N0AAA 100
wait_for 10 hub_has "$DB" N0AAA 1 || fail "the first message not recorded"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ "$(acks)" = 1 ]' || fail "the first message not acknowledged"

# Another writer holds the database; the next message is read but cannot be committed.
python3 -c '
import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN IMMEDIATE")
open(sys.argv[2], "w").close()
time.sleep(120)
' "$DB" "$WORK/held" &
HOLDER=$!
E2E_PIDS+=("$HOLDER")
wait_for 10 test -e "$WORK/held" || fail "the database not held"
publish N0BBB 200
wait_for 30 grep -q "orbhub: database: database is locked; trying again" "$WORK/hub.log" ||
    fail "the hub did not meet the held database"
[ "$(acks)" = 1 ] || fail "a message acknowledged before it was recorded: $(grep PUBACK "$WORK/broker.log")"
kill -KILL "$HUB_PID"
wait "$HUB_PID" 2>/dev/null || true
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null || true
[ "$(receptions)" = "N0AAA 1797844685100 " ] || fail "before the restart: $(receptions)"

hub
wait_for 20 hub_has "$DB" N0BBB 1 || fail "the message read by the killed hub was lost: $(receptions)"
publish N0AAA 100
publish N0CCC 300
wait_for 10 hub_has "$DB" N0CCC 1 || fail "the last message not recorded"
end_hub HUP
[ "$(receptions)" = "N0AAA 1797844685100 N0BBB 1797844685200 N0CCC 1797844685300 " ] ||
    fail "receptions: $(receptions)"

if pg_usable; then
    start_pg
    psql_q "CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (1);
        CREATE TABLE frames (id BIGSERIAL PRIMARY KEY, bytes BYTEA NOT NULL UNIQUE, time BIGINT NOT NULL,
            satellite TEXT NOT NULL, config TEXT NOT NULL);
        CREATE INDEX frames_time ON frames (time);
        CREATE TABLE receptions (frame_id BIGINT NOT NULL REFERENCES frames (id), station TEXT NOT NULL,
            received BIGINT NOT NULL, PRIMARY KEY (frame_id, station, received));
        CREATE INDEX receptions_station ON receptions (station);
        CREATE TABLE samples (frame_id BIGINT NOT NULL REFERENCES frames (id), seq INTEGER NOT NULL,
            channel INTEGER NOT NULL, name TEXT NOT NULL, raw INTEGER NOT NULL, value DOUBLE PRECISION,
            units TEXT NOT NULL, limit_state TEXT NOT NULL, PRIMARY KEY (frame_id, seq));
        CREATE INDEX samples_channel ON samples (channel)" > /dev/null
    start_hub hub-pg.log --broker "127.0.0.1:$MPORT" --db "$PG_URL" --client-id hub-ack-pg
    pg_acks() { grep -c "Received PUBACK from hub-ack-pg" "$WORK/broker.log" || true; }
    wait_for 10 grep -q connected "$WORK/hub-pg.log" || fail "the hub did not connect to the broker"
    got=$(psql_q "SELECT (SELECT string_agg(version::text, ' ' ORDER BY version) FROM schema_version) || ' / ' ||
        (SELECT COUNT(*) FROM pg_constraint WHERE contype = 'f')")
    [ "$got" = "1 3 / 0" ] || fail "into PostgreSQL: version 1 taken to '$got', not '1 3 / 0'"
    publish N0DDD 400
    wait_for 10 hub_has "$PG_URL" N0DDD 1 || fail "into PostgreSQL: the first message not recorded"
    # shellcheck disable=SC2016  # the string is evaluated anew at each try
    wait_for 10 eval '[ "$(pg_acks)" = 1 ]' || fail "into PostgreSQL: the first message not acknowledged"
    pg_as "$PG_BIN/psql" -h "$PG_DIR" -p "$PG_PORT" -U postgres -q \
        -c 'BEGIN; LOCK TABLE receptions IN EXCLUSIVE MODE; SELECT pg_sleep(120)' postgres > /dev/null 2>&1 &
    E2E_PIDS+=("$!")
    # shellcheck disable=SC2016
    wait_for 10 eval '[ "$(psql_q "SELECT COUNT(*) FROM pg_locks WHERE relation = '"'receptions'::regclass"' AND mode = '"'ExclusiveLock'"' AND granted")" = 1 ]' ||
        fail "receptions not locked"
    publish N0EEE 500
    # shellcheck disable=SC2016
    wait_for 20 eval '[ "$(psql_q "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = '"'Lock'"'")" = 1 ]' ||
        fail "the hub's batch did not wait on the lock"
    [ "$(pg_acks)" = 1 ] || fail "into PostgreSQL: a message acknowledged before it was recorded"
    psql_q "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(120)%' AND pid <> pg_backend_pid()" > /dev/null
    wait_for 20 hub_has "$PG_URL" N0EEE 1 || fail "into PostgreSQL: the message not recorded once the lock went"
    # shellcheck disable=SC2016
    wait_for 10 eval '[ "$(pg_acks)" = 2 ]' || fail "into PostgreSQL: the message not acknowledged once recorded"
    stop_hub
fi
echo PASS
