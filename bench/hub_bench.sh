#!/usr/bin/env bash
# orbhub's recording rate against the broker's own delivery: the messages of 100 stations
# (every frame heard by two or three of them, hub_gen.py) published to a loopback
# mosquitto as fast as it takes them, received at once by mosquitto_sub into /dev/null
# and by orbhub into a fresh database. Each rate is messages over the time from the
# first publication to the last message received (mosquitto_sub) or committed (orbhub).
# Five rounds or more for SQLite and for PostgreSQL (a cluster of the bench's own); the
# median of the ratios hub / mosquitto_sub; the goal is 0.5 or better for both.
#   bash bench/hub_bench.sh [build dir] [frames]     (HUB_BENCH_KINDS=pg: one database)
set -euo pipefail
BUILD=$(cd "${1:-build/release}" && pwd)
FRAMES=${2:-4000}
source "$(dirname "$0")/bench_lib.sh"
orbhub=$BUILD/hub/orbhub
[[ -x $orbhub ]] || { echo "hub_bench: $orbhub not built" >&2; exit 1; }
command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
W=$BENCH_WORK
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

python3 "$BENCH_SRC/bench/hub_gen.py" "$FRAMES" 1 > "$W/messages"
N=$(wc -l < "$W/messages")
MPORT=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\nmax_inflight_messages 1000\nuser %s\n' \
    "$MPORT" "$(id -un)" > "$W/broker.conf"
mosquitto -c "$W/broker.conf" > "$W/broker.log" 2>&1 &
BENCH_PIDS+=($!)

PG_BIN=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -1)
pg_as() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
PG_DIR=$(mktemp -d /tmp/orb-pgbench-XXXXXX)
chmod 755 "$PG_DIR"
[ "$(id -u)" = 0 ] && chown postgres "$PG_DIR"
PG_PORT=$(free_port)
pg_as "$PG_BIN/initdb" -D "$PG_DIR/data" -A trust -U postgres > /dev/null
pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -w -l "$PG_DIR/log" -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -k $PG_DIR" start > /dev/null
trap 'pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate stop > /dev/null 2>&1; rm -rf "$PG_DIR"; bench_cleanup' EXIT
psql_q() { pg_as "$PG_BIN/psql" -h "$PG_DIR" -p "$PG_PORT" -U postgres -At -c "$1" postgres; }
sleep 0.5

# recorded KIND: the receptions in this round's database.
recorded() {
    if [ "$1" = sqlite ]; then sqlite3 "$W/round.sqlite" 'SELECT COUNT(*) FROM receptions' 2>/dev/null || echo 0
    else psql_q 'SELECT COUNT(*) FROM receptions' 2>/dev/null || echo 0; fi
}

# round KIND: one publication, both receivers; prints "hub_rate sub_rate ratio".
round() {
    local kind=$1 db id=bench-$RANDOM start sub_end hub_end sub
    if [ "$kind" = sqlite ]; then rm -f "$W"/round.sqlite*; db=$W/round.sqlite
    else psql_q 'DROP TABLE IF EXISTS samples, receptions, frames, schema_version' > /dev/null; db="postgresql://postgres@127.0.0.1:$PG_PORT/postgres"; fi
    "$orbhub" run --broker "127.0.0.1:$MPORT" --db "$db" --client-id "$id" 2> "$W/hub.log" &
    local hub=$!
    mosquitto_sub -h 127.0.0.1 -p "$MPORT" -q 1 -t 'orbtools/+/packet' -C "$N" > /dev/null &
    sub=$!
    until grep -q connected "$W/hub.log"; do sleep 0.02; done
    sleep 0.3  # mosquitto_sub has subscribed (it says nothing)
    start=$(now_ns)
    mosquitto_pub -h 127.0.0.1 -p "$MPORT" -q 1 -t orbtools/bench/packet -l < "$W/messages"
    sub_end=
    hub_end=
    while [ -z "$sub_end" ] || [ -z "$hub_end" ]; do
        [ -z "$sub_end" ] && ! kill -0 "$sub" 2>/dev/null && sub_end=$(now_ns)
        [ -z "$hub_end" ] && [ "$(recorded "$kind")" -ge "$N" ] && hub_end=$(now_ns)
        sleep 0.01
    done
    kill -TERM "$hub"; wait "$hub" || true
    tail -1 "$W/hub.log" >&2
    wait "$sub" || true
    awk -v n="$N" -v s="$start" -v a="$hub_end" -v b="$sub_end" \
        'BEGIN { h = n / ((a - s) / 1e9); m = n / ((b - s) / 1e9); printf "%.0f %.0f %.3f\n", h, m, h / m }'
}

for kind in ${HUB_BENCH_KINDS:-sqlite pg}; do
    ratios=()
    for ((r = 1; r <= ROUNDS; r++)); do
        read -r h m q < <(round "$kind")
        printf '  %-6s round %d: orbhub %6d messages/s, mosquitto_sub %6d messages/s, ratio %s\n' "$kind" "$r" "$h" "$m" "$q"
        ratios+=("$q")
    done
    median=$(median "${ratios[@]}")
    echo "RESULT hub_bench $kind: orbhub / mosquitto_sub, median of $ROUNDS rounds of $N messages: $median (goal >= 0.5)"
done
