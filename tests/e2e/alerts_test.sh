#!/usr/bin/env bash
# Limit alerts of a live pass from orbsim, whose transmitter runs hot over its upper limit,
# falls back in and runs hot again, flapping about its limit on the way, under the rule of
# runs alone (no hold, dead band or repeat time): exactly the expected alerts on the log, on MQTT (every alert on <topic>/alert, the channel's present
# state retained on <topic>/alert/<channel>), posted to a loopback HTTP receiver that
# answers the first post with 500 (retried, each alert delivered once), and given to an
# alert_command, whose failure is logged.
. "$(dirname "$0")/orbsim_lib.sh"

command -v mosquitto >/dev/null || PATH=$PATH:/usr/sbin
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

MPORT=$(free_port)
HPORT=$(free_port)
TOPIC=orbtools/orb5mon
mosquitto -p "$MPORT" > "$WORK/broker.log" 2>&1 &
E2E_PIDS+=($!)
wait_for 10 mosquitto_pub -h 127.0.0.1 -p "$MPORT" -t ready -m ready || fail "the broker did not start"
mosquitto_sub -h 127.0.0.1 -p "$MPORT" -q 1 -t "$TOPIC/alert" > "$WORK/mqtt" 2>/dev/null &
E2E_PIDS+=($!)
wait_for 10 eval "mosquitto_pub -h 127.0.0.1 -p $MPORT -t $TOPIC/alert -m probe && grep -q probe $WORK/mqtt" ||
    fail "subscriber not ready"

printf '500\n' > "$WORK/answers"
python3 "$ORB_SRC/tests/e2e/sids_server.py" "$WORK" "$HPORT" &
E2E_PIDS+=($!)
wait_for 10 python3 -c "import socket; socket.create_connection(('127.0.0.1', $HPORT))" ||
    fail "the HTTP server did not start"

# The command keeps each alert's fields, one file an alert (commands may run at once),
# and fails on the way back in.
cat > "$WORK/on-alert" <<SH
#!/bin/sh
f="$WORK/command.\$ORB_ALERT_TIME.\$ORB_ALERT_STATE"
env | grep -E '^(ORB_ALERT_|NOTIFY_SOCKET)' | grep -v '^ORB_ALERT_JSON=' | sort > "\$f.tmp"
printf '%s\n' "\$ORB_ALERT_JSON" "\$1" >> "\$f.tmp"
mv "\$f.tmp" "\$f"
[ "\$ORB_ALERT_STATE" != in ]
SH
chmod +x "$WORK/on-alert"
cat > "$WORK/station.cfg" <<CFG
callsign = N0CALL
mqtt = 127.0.0.1:$MPORT
alerts = on
alert_hold = 0
alert_deadband = 0
alert_repeat = 0
alert_url = http://127.0.0.1:$HPORT/hook
alert_command = $WORK/on-alert  first-argument
CFG
mkdir -p "$WORK/home"
start_sim --seed 4 --duration 40 --interval 0.25 --pty --fast --log "$WORK/sim.log"
start_monitor "COM1=$(head -1 "$WORK/sim.out")" "ORBSTATION=$WORK/station.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "NOTIFY_SOCKET=" --
sim_ended

posted() { [ -e "$WORK/posts" ] && [ "$(wc -l < "$WORK/posts")" -ge "$1" ]; }
published() { [ "$(grep -vc probe "$WORK/mqtt")" -ge "$1" ]; }
commands_run() {
    local f n=0
    for f in "$WORK"/command.*; do
        case $f in *.tmp | *'*') ;; *) n=$((n + 1)) ;; esac
    done
    [ "$n" = "$1" ]
}
wait_for 20 posted 4 || fail "posts: $(cat "$WORK/posts" 2>/dev/null)"
wait_for 10 published 3 || fail "MQTT: $(cat "$WORK/mqtt")"
wait_for 10 commands_run 3 || fail "commands: $(ls "$WORK")"
wait_for 10 grep -q "alert_command" "$WORK/stderr" || fail "the command's failure not logged: $(cat "$WORK/stderr")"
quit_monitor

# The log: the alerts in order, and the failed command (told when it ended, so at any
# place after its alert), nothing else of the monitor's own.
grep '^orb5mon: ' "$WORK/stderr" | grep -v '^orb5mon: alert_command ' > "$WORK/log" || true
cmp -s "$WORK/log" "$ORB_SRC/tests/fixtures/alerts_log.txt" ||
    fail "log: $(diff "$WORK/log" "$ORB_SRC/tests/fixtures/alerts_log.txt")"
[ "$(grep '^orb5mon: alert_command ' "$WORK/stderr")" = "orb5mon: alert_command $WORK/on-alert ended with status 1" ] ||
    fail "the command's failure: $(cat "$WORK/stderr")"

# The three objects: on MQTT in order; posted once each (the first after a 500); the
# retained state of channel 11 is the last one.
grep -v probe "$WORK/mqtt" > "$WORK/objects"
python3 - "$WORK" <<'PY' || fail "objects: $(cat "$WORK/objects")"
import json, sys
work = sys.argv[1]
objs = [l.rstrip("\n") for l in open(work + "/objects")]
assert len(objs) == 3, objs
got = [json.loads(o) for o in objs]
assert [(o["previous"], o["state"]) for o in got] == [("in", "high"), ("high", "in"), ("in", "high")], got
for o in got:
    assert list(o) == ["time", "satellite", "config", "station", "channel", "name", "value", "units",
                       "low_limit", "high_limit", "state", "previous", "kind", "text"], list(o)
    assert o["kind"] == "limit", o
    word = {"high": "above its high limit 55.00", "in": "back within its limits -20.00 to 55.00"}[o["state"]]
    assert o["text"] == "Transmitter temp %.2f degC %s" % (o["value"], word), o
    assert o["satellite"] == "Quill-5" and o["config"] == "orb5mon", o
    assert o["station"] == "N0CALL" and o["channel"] == 11, o
    assert o["name"] == "Transmitter temp" and o["units"] == "degC", o
    assert '"low_limit":-20,"high_limit":55,' in objs[got.index(o)], o
posts = [json.loads(l) for l in open(work + "/posts")]
assert [p["status"] for p in posts] == [500, 200, 200, 200], posts
assert [p["body"] for p in posts] == [objs[0]] + objs, posts
assert all(p["path"] == "/hook" and p["type"] == "application/json" for p in posts), posts
for n, o in enumerate(objs):
    lines = open(f"{work}/command.{got[n]['time']}.{got[n]['state']}").read().split("\n")
    assert lines[-3:] == [o, "first-argument", ""], lines
    env = dict(l.split("=", 1) for l in lines[:-3])
    g = got[n]
    assert env == {"ORB_ALERT_CHANNEL": "11", "ORB_ALERT_HIGH_LIMIT": "55", "ORB_ALERT_LOW_LIMIT": "-20",
                   "ORB_ALERT_NAME": "Transmitter temp", "ORB_ALERT_PREVIOUS": g["previous"],
                   "ORB_ALERT_SATELLITE": "Quill-5", "ORB_ALERT_CONFIG": "orb5mon", "ORB_ALERT_STATE": g["state"],
                   "ORB_ALERT_STATION": "N0CALL", "ORB_ALERT_TIME": g["time"],
                   "ORB_ALERT_UNITS": "degC", "ORB_ALERT_VALUE": repr(g["value"]),
                   "ORB_ALERT_KIND": "limit", "ORB_ALERT_TEXT": g["text"]}, env
PY
# Standard error on the screen's terminal: the alert takes the message line of row 25 and
# is not written over the page.
tm kill-server 2>/dev/null || true
rm -f "$WORK/status"
printf 'alerts = on\nalert_hold = 0\nalert_deadband = 0\nalert_repeat = 0\n' > "$WORK/screen.cfg"
start_sim --seed 4 --duration 8 --interval 0.25 --pty --fast
printf '%q ' env "COM1=$(head -1 "$WORK/sim.out")" "ORBSTATION=$WORK/screen.cfg" "HOME=$WORK/home" \
    "XDG_CONFIG_HOME=$WORK/home" "SATCFG=$ORB_SRC/examples" "$monitor" > "$WORK/cmd"
tm -f /dev/null new-session -d -s orb -x 80 -y 25 "cd $WORK && $(cat "$WORK/cmd") > $WORK/stdout; echo \$? > $WORK/status"
sim_ended
# The pass is over: LINK DOWN beside it.
row25_is() { [ "$(row 25)" = "$(cat "$1")" ]; }
wait_for 10 row25_is "$ORB_SRC/tests/fixtures/alerts_row25.txt" || fail "row 25: $(row 25)"
tm capture-pane -p -t orb | head -24 | grep -q "orb5mon" && fail "the log was written over the page"
quit_monitor

retained=$(mosquitto_sub -h 127.0.0.1 -p "$MPORT" -t "$TOPIC/alert/11" -C 1 -W 5) || fail "nothing retained"
[ "$retained" = "$(tail -1 "$WORK/objects")" ] || fail "retained: $retained"
echo PASS
