#!/usr/bin/env bash
# The database away for longer than the broker waits for a silent client (1.5 times
# the hub's 30-s keep-alive): the hub keeps its connection with PINGREQs of its own and
# acknowledges nothing that is not committed; when the database is back, what it read
# is recorded and acknowledged on the same connection. PINGS (default 5, about a
# minute) is how many PINGREQs of the outage the broker must have had.
. "$(dirname "$0")/hub_lib.sh"

pg_usable || skip "PostgreSQL's server programs cannot run here"
PINGS=${PINGS:-5}
msgs() { python3 "$ORB_SRC/tests/e2e/hub_messages.py" "$@"; }
export SATCFG=$ORB_SRC/examples
start_broker
start_pg
start_hub hub.log --broker "127.0.0.1:$MPORT" --db "$PG_URL" --client-id hub-ka
wait_for 10 grep -q connected "$WORK/hub.log" || fail "the hub did not connect"
publish() { mosquitto_pub -h 127.0.0.1 -p "$MPORT" -q 1 -t orbtools/net/packet -l || fail "publish"; }
count() { grep -c "$1" "$WORK/broker.log" || true; }
frames() { psql_q "SELECT COUNT(*) FROM frames" 2>/dev/null; }
# shellcheck disable=SC2317  # called through wait_for
frames_are() { [ "$(frames)" = "$1" ]; }
# shellcheck disable=SC2317
acks_are() { [ "$(count "Received PUBACK from hub-ka")" = "$1" ]; }
# shellcheck disable=SC2317
pings_reach() { [ "$(count "Received PINGREQ from hub-ka")" -ge "$1" ]; }

msgs good 0 9 N0AAA | publish
wait_for 20 frames_are 10 || fail "the first ten not recorded: $(frames)"
wait_for 10 acks_are 10 || fail "the first ten not acknowledged"
stop_pg
pings=$(count "Received PINGREQ from hub-ka")
msgs good 10 19 N0AAA | publish
wait_for 20 grep -q "database: .*trying again" "$WORK/hub.log" || fail "the hub did not find the database away"
wait_for $((PINGS * 15 + 30)) pings_reach $((pings + PINGS)) ||
    fail "the broker had $(( $(count "Received PINGREQ from hub-ka") - pings )) PINGREQs of the hub in the outage"
[ "$(count "Received PUBACK from hub-ka")" = 10 ] || fail "messages acknowledged before they were committed"
start_pg
wait_for 30 frames_are 20 || fail "the ten read in the outage not recorded: $(frames)"
wait_for 10 acks_are 20 || fail "the ten not acknowledged"
stop_hub
# One connection all along, never dropped.
[ "$(count "New client connected .* as hub-ka")" = 1 ] || fail "the hub connected again"
! grep -q "hub-ka has exceeded timeout" "$WORK/broker.log" || fail "the broker dropped the hub"
! grep -q "connecting again" "$WORK/hub.log" || fail "the hub lost the broker: $(cat "$WORK/hub.log")"
echo PASS
