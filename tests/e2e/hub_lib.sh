# shellcheck shell=bash
# Shared by the hub_*_test.sh scripts (on top of lib.sh): a broker of the test's own
# (mosquitto with a persistent store, optionally a password file and a TLS listener), a
# PostgreSQL cluster of its own, stations (orbsim feeding orb5mon, which publishes over
# MQTT) and orbhub in the background.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

orbhub=$ORB_BIN/hub/orbhub
orbsim=$ORB_BIN/simulator/orbsim
monitor=$ORB_BIN/monitor/orb5mon
need "$orbhub" "$orbsim" "$monitor"
command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
archive_py=$ORB_SRC/tests/e2e/hub_archive.py

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# ---- broker ----
MPORT=$(free_port)
BROKER=
BROKER_EXTRA=  # more lines of its configuration (a password file, a TLS listener)
# start_broker: mosquitto on 127.0.0.1:$MPORT, its store in $WORK/broker, kept over a
# restart; no limit on what waits for a client that is away.
start_broker() {
    mkdir -p "$WORK/broker"
    {
        echo "listener $MPORT 127.0.0.1"
        echo "persistence true"
        echo "persistence_location $WORK/broker/"
        echo "max_queued_messages 0"
        echo "max_inflight_messages 100"
        echo "log_dest stderr"
        echo "log_type all"
        echo "user $(id -un)"
        [ -n "$BROKER_EXTRA" ] && printf '%s\n' "$BROKER_EXTRA"
        grep -q '^allow_anonymous' <<< "$BROKER_EXTRA" || echo "allow_anonymous true"
    } > "$WORK/broker.conf"
    mosquitto -c "$WORK/broker.conf" >> "$WORK/broker.log" 2>&1 &
    BROKER=$!
    E2E_PIDS+=("$BROKER")
    wait_for 10 grep -q "mosquitto version .* running" "$WORK/broker.log" || fail "the broker did not start"
}
# stop_broker: SIGTERM (it saves its store) and its end.
stop_broker() {
    kill "$BROKER"
    wait "$BROKER" 2>/dev/null || true
    BROKER=
}
E2E_LOGS+=("$WORK/broker.log")

# ---- PostgreSQL ----
PG_BIN=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -1)
PG_DIR=
PG_PORT=
PG_URL=
# pg_as COMMAND...: a PostgreSQL program as the user that owns the cluster.
pg_as() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
# pg_usable: the server's programs are here and can be run as a user other than root.
pg_usable() {
    [ -n "$PG_BIN" ] && [ -x "$PG_BIN/initdb" ] && { [ "$(id -u)" != 0 ] || id postgres >/dev/null 2>&1; }
}
# start_pg: a cluster of its own in a folder the postgres user owns, on a free loopback
# port and a socket folder of its own; PG_URL names its database.
start_pg() {
    if [ -z "$PG_DIR" ]; then
        PG_DIR=$(mktemp -d /tmp/orb-pg-XXXXXX)
        chmod 755 "$PG_DIR"
        [ "$(id -u)" = 0 ] && chown postgres "$PG_DIR"
        PG_PORT=$(free_port)
        pg_as "$PG_BIN/initdb" -D "$PG_DIR/data" -A trust -U postgres > "$PG_DIR/initdb.log" 2>&1 ||
            fail "initdb: $(cat "$PG_DIR/initdb.log")"
        # shellcheck disable=SC2034  # the scripts' database
        PG_URL="postgresql://postgres@127.0.0.1:$PG_PORT/postgres"
    fi
    pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -w -l "$PG_DIR/server.log" \
        -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -k $PG_DIR" start > /dev/null ||
        fail "PostgreSQL did not start: $(cat "$PG_DIR/server.log")"
}
stop_pg() {
    pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -w -m fast stop > /dev/null
}
# psql_q SQL: one value from the test's cluster.
psql_q() { pg_as "$PG_BIN/psql" -h "$PG_DIR" -p "$PG_PORT" -U postgres -At -c "$1" postgres; }

hub_cleanup() {
    if [ -n "$PG_DIR" ]; then
        pg_as "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate stop > /dev/null 2>&1 || true
        rm -rf "$PG_DIR"
    fi
    e2e_cleanup
}
trap hub_cleanup EXIT

# ---- stations ----
# start_station NAME CALLSIGN ORBSIM-ARGS...: orbsim on a pseudo-terminal and orb5mon /a
# on it in tmux session NAME, archiving into $WORK/data-NAME and publishing to the
# broker with the lines of $WORK/NAME.extra (access) added to its station file.
start_station() {
    local name=$1 call=$2
    shift 2
    launch_sim "$name" "$@"
    sim_port "$name"
    start_monitor_of "$name" "$call"
}
# launch_sim NAME ORBSIM-ARGS...: the station's orbsim on a pseudo-terminal, in the
# background (its pid in $WORK/NAME.simpid); sim_port NAME waits for the port it prints.
launch_sim() {
    local name=$1
    shift
    rm -f "$WORK/$name.sim"
    "$orbsim" --pty "$@" > "$WORK/$name.sim" 2> "$WORK/$name.simerr" &
    E2E_PIDS+=("$!")
    echo $! > "$WORK/$name.simpid"
}
sim_port() { wait_for 10 test -s "$WORK/$1.sim" || fail "$1: orbsim printed no port"; }
# start_monitor_of NAME CALLSIGN [COM1]: orb5mon /a in tmux session NAME on orbsim's port
# (or COM1), its data in $WORK/data-NAME, its station file $WORK/NAME.cfg.
start_monitor_of() {
    local name=$1 call=$2 com1=${3:-$(head -1 "$WORK/$1.sim")}
    mkdir -p "$WORK/data-$name" "$WORK/$name.home"
    {
        echo "callsign = $call"
        echo "mqtt = 127.0.0.1:${STATION_PORT:-$MPORT}"
        [ -f "$WORK/$name.extra" ] && cat "$WORK/$name.extra"
    } > "$WORK/$name.cfg"
    printf '%q ' env "COM1=$com1" "SATDATA=$WORK/data-$name" "ORBSTATION=$WORK/$name.cfg" \
        "HOME=$WORK/$name.home" "XDG_CONFIG_HOME=$WORK/$name.home" "SATCFG=$ORB_SRC/examples" \
        "$monitor" /a > "$WORK/$name.cmd"
    tm -f /dev/null new-session -d -s "$name" -x 80 -y 25 \
        "cd $WORK && $(cat "$WORK/$name.cmd") > $WORK/$name.out 2> $WORK/$name.err; echo \$? > $WORK/$name.status"
    E2E_LOGS+=("$WORK/$name.err" "$WORK/$name.simerr")
}
# sent NAME: the good frames orbsim told it sent, once it has ended.
sent() { sed -n 's/^orbsim: \([0-9]*\) good frames sent$/\1/p' "$WORK/$1.simerr"; }
# station_done NAME: orbsim has ended and the station's archive holds a record for each
# good frame it was sent.
station_done() {
    local n
    n=$(sent "$1")
    [ -n "$n" ] && [ "$(archived "$1")" = "$n" ]
}
# archived NAME: the records of the station's archive.
archived() { python3 "$archive_py" count "$WORK/data-$1"/*; }
# quit_station NAME: the quit key; the monitor ends with status 0.
quit_station() {
    tm send-keys -t "$1" q
    wait_for 10 test -s "$WORK/$1.status" || fail "$1 did not end"
    [ "$(cat "$WORK/$1.status")" = 0 ] || fail "$1 ended with status $(cat "$WORK/$1.status")"
}

# ---- the hub ----
HUB_PID=
# start_hub LOG ARGS...: orbhub run in the background, its standard error in $WORK/LOG.
start_hub() {
    local log=$1
    shift
    "$orbhub" run "$@" >> "$WORK/$log" 2>&1 &
    HUB_PID=$!
    E2E_PIDS+=("$HUB_PID")
    E2E_LOGS+=("$WORK/$log")
}
# stop_hub: SIGTERM; the hub ends with status 0.
stop_hub() { end_hub TERM; }
# end_hub SIGNAL: the signal; the hub ends with status 0.
end_hub() {
    local rc=0
    kill "-$1" "$HUB_PID"
    wait "$HUB_PID" || rc=$?
    [ "$rc" = 0 ] || fail "orbhub ended with status $rc"
    HUB_PID=
}
# station_frames DB STATION: the frames the report counts for STATION.
station_frames() {
    "$orbhub" stats --db "$1" --format json |
        python3 -c 'import json,sys; d=json.load(sys.stdin); print(sum(s["frames"] for s in d["stations"] if s["station"]==sys.argv[1]))' "$2"
}
# hub_has DB STATION N: the report counts N frames for STATION.
hub_has() { [ "$(station_frames "$1" "$2")" = "$3" ]; }
# union_is_exported DB: the export of DB, its files' records one after the other, is
# byte for byte the union of the stations' archives; its files have the stations' names.
union_is_exported() {
    local db=$1 out=$WORK/export.$RANDOM
    "$orbhub" export --db "$db" --out "$out" --archive 5tp > "$WORK/export.log" || fail "export: $(cat "$WORK/export.log")"
    python3 "$archive_py" union "$WORK"/data-* > "$WORK/union"
    python3 "$archive_py" records "$out"/* > "$WORK/exported"
    cmp "$WORK/union" "$WORK/exported" || fail "the export of $db is not the union of the stations' archives"
    [ "$(cd "$out" && ls)" = "$(for d in "$WORK"/data-*; do (cd "$d" && ls); done | sort -u)" ] ||
        fail "file names: $(ls "$out") against $(ls "$WORK"/data-*)"
}
