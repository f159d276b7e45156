# shellcheck shell=bash
# Shared by the station alert tests (on top of orbsim_lib.sh): brokers of their own,
# monitors side by side in tmux sessions of their own (each with a folder, a station
# file, a loopback alert URL and an alert command), and the station alerts each heard.
. "$(dirname "${BASH_SOURCE[0]}")/orbsim_lib.sh"

command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
command -v mosquitto >/dev/null || skip "mosquitto is not installed"

# broker_start NAME PORT [EXTRA]: mosquitto NAME on 127.0.0.1:PORT with its store kept
# over a restart in $WORK/NAME.store; EXTRA lines go into its configuration. Its pid in
# $WORK/NAME.pid.
broker_start() {
    local name=$1 port=$2 extra=${3:-}
    mkdir -p "$WORK/$name.store"
    {
        echo "listener $port 127.0.0.1"
        echo "persistence true"
        echo "persistence_location $WORK/$name.store/"
        echo "max_queued_messages 0"
        echo "log_dest stderr"
        echo "log_type all"
        echo "user $(id -un)"
        [ -n "$extra" ] && printf '%s\n' "$extra"
        grep -q '^allow_anonymous' <<< "$extra" || echo "allow_anonymous true"
    } > "$WORK/$name.conf"
    : > "$WORK/$name.log"
    mosquitto -c "$WORK/$name.conf" >> "$WORK/$name.log" 2>&1 &
    echo $! > "$WORK/$name.pid"
    E2E_PIDS+=("$!")
    E2E_LOGS+=("$WORK/$name.log")
    wait_for 10 grep -q "mosquitto version .* running" "$WORK/$name.log" || fail "broker $name did not start"
}
# broker_stop NAME: SIGTERM (it saves its store) and its end.
broker_stop() {
    local pid
    pid=$(cat "$WORK/$1.pid")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

# station_make NAME STATION-LINES: the folder $WORK/NAME (data, home), its alert URL (a
# loopback receiver that keeps what it is posted in $WORK/NAME/posts) and its command
# (one file $WORK/NAME/command.KIND.STATE.N an alert), and its station file with
# STATION-LINES after those two.
station_make() {
    local name=$1 lines=$2 port
    mkdir -p "$WORK/$name/data" "$WORK/$name/home"
    port=$(free_port) || fail "no free port"
    python3 "$ORB_SRC/tests/e2e/sids_server.py" "$WORK/$name" "$port" 900 &
    E2E_PIDS+=("$!")
    wait_for 10 python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" ||
        fail "the HTTP receiver of $name did not start"
    cat > "$WORK/$name/on-alert" <<SH
#!/bin/sh
f="$WORK/$name/command.\$ORB_ALERT_KIND.\$ORB_ALERT_STATE.\$\$"
printf '%s\n' "\$ORB_ALERT_TEXT" "\$ORB_ALERT_JSON" > "\$f.tmp"
mv "\$f.tmp" "\$f"
SH
    chmod +x "$WORK/$name/on-alert"
    printf 'alerts = on\nalert_url = http://127.0.0.1:%s/hook\nalert_command = %s\n%s\n' \
        "$port" "$WORK/$name/on-alert" "$lines" > "$WORK/$name/station.cfg"
}

# station_run NAME COM1 [ENV...]: orb5mon /a of station NAME in an 80x25 tmux session
# NAME, on COM1, its data (archives) in $WORK/NAME/data; standard error in
# $WORK/NAME/stderr.
station_run() {
    local name=$1 com=$2
    shift 2
    printf '%q ' env "COM1=$com" "ORBSTATION=$WORK/$name/station.cfg" "HOME=$WORK/$name/home" \
        "XDG_CONFIG_HOME=$WORK/$name/home" "SATDATA=$WORK/$name/data/" "NOTIFY_SOCKET=" "$@" \
        "SATCFG=$ORB_SRC/examples" "$monitor" /a > "$WORK/$name/cmd"
    E2E_LOGS+=("$WORK/$name/stderr")
    tm -f /dev/null new-session -d -s "$name" -x 80 -y 25 \
        "cd $WORK/$name && $(cat "$WORK/$name/cmd") > $WORK/$name/stdout 2> $WORK/$name/stderr; echo \$? > $WORK/$name/status"
}
# station_quit NAME: the quit key; the monitor ends with status 0.
station_quit() {
    tm send-keys -t "$1" q
    wait_for 20 test -s "$WORK/$1/status" || fail "$1 did not end"
    [ "$(cat "$WORK/$1/status")" = 0 ] || fail "$1 ended with status $(cat "$WORK/$1/status")"
}

# logged NAME KIND STATE: the lines of station alerts KIND STATE on NAME's log.
logged() { grep -c "^orb5mon: alert [^ ]* $2 $3: " "$WORK/$1/stderr" || true; }
# posted NAME KIND STATE: the alerts of KIND and STATE posted to NAME's URL.
posted() {
    [ -e "$WORK/$1/posts" ] || { echo 0; return; }
    python3 -c '
import json, sys
n = 0
for l in open(sys.argv[1]):
    b = json.loads(json.loads(l)["body"])
    n += b["kind"] == sys.argv[2] and b["state"] == sys.argv[3]
print(n)' "$WORK/$1/posts" "$2" "$3"
}
# commanded NAME KIND STATE: the commands run for alerts of KIND and STATE.
commanded() {
    local f n=0
    for f in "$WORK/$1/command.$2.$3".*; do
        case $f in *.tmp | *'*') ;; *) n=$((n + 1)) ;; esac
    done
    echo "$n"
}
# published FILE KIND STATE: the alerts of KIND and STATE in FILE (what a subscriber got).
published() {
    python3 -c '
import json, sys
n = 0
for l in open(sys.argv[1]):
    try:
        b = json.loads(l)
    except ValueError:
        continue
    n += b.get("kind") == sys.argv[2] and b.get("state") == sys.argv[3]
print(n)' "$1" "$2" "$3"
}
# told_everywhere NAME MQTT-FILE KIND STATE: one alert of KIND STATE on each path.
told_everywhere() {
    [ "$(logged "$1" "$3" "$4")" = 1 ] && [ "$(posted "$1" "$3" "$4")" = 1 ] &&
        [ "$(commanded "$1" "$3" "$4")" = 1 ] && [ "$(published "$2" "$3" "$4")" = 1 ]
}
# station_alerts NAME: the kinds and states of NAME's station alerts on its log, in order.
station_alerts() {
    sed -n 's/^orb5mon: alert [^ ]* \([a-z]*\) \([a-z]*\): .*/\1 \2/p' "$WORK/$1/stderr"
}
