#!/usr/bin/env bash
# The broker hears of a message only once it is recorded. A message is read while the
# database is held by another writer, so it cannot be committed; the broker has no
# acknowledgement of it; the hub is killed with SIGKILL; started again once the database
# is free, it gets the message again from its session and records it. A message that
# comes twice (the same station and reception time) is recorded once; SIGHUP ends the
# hub as SIGTERM does.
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
echo PASS
