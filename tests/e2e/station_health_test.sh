#!/usr/bin/env bash
# Station alerts, three stations side by side, each with one fault for OUTAGE seconds
# (90 unless ORB_HEALTH_OUTAGE says otherwise): the link unplugged (orbsim gone, then
# back on the same path), the disk of the archive filled (a small tmpfs), the MQTT broker
# stopped and started again. Each station tells exactly one alert and one return of its
# kind on its log, on MQTT, to its loopback URL and to its command, and nothing else of
# the station's own. health_after is 5 s here, so that the outages stay 90 s and the
# script short.
. "$(dirname "$0")/health_lib.sh"

OUTAGE=${ORB_HEALTH_OUTAGE:-90}
DISK="$WORK/disk/data"
mkdir -p "$DISK"
mount -t tmpfs -o size=1m,nr_inodes=16 tmpfs "$DISK" 2>/dev/null ||
    skip "no tmpfs can be mounted here (it takes root)"
trap 'umount "$DISK" 2>/dev/null; e2e_cleanup' EXIT

STEADY=$(free_port)
FLAKY=$(free_port)
broker_start steady "$STEADY"
broker_start flaky "$FLAKY"
# subscribe FILE PORT NAME: every alert of station NAME into FILE, kept by the broker for
# the subscriber while it is away (its session is kept over a broker's restart too).
subscribe() {
    mosquitto_sub -h 127.0.0.1 -p "$2" -q 1 -c -i "sub-$3" -t "stations/$3/alert" >> "$1" 2>/dev/null &
    E2E_PIDS+=("$!")
    echo $! > "$1.pid"
    wait_for 10 eval "mosquitto_pub -h 127.0.0.1 -p $2 -q 1 -t stations/$3/alert -m probe && grep -q probe $1" ||
        fail "subscriber of $3 not ready"
}
for s in link disk; do
    station_make "$s" "mqtt = 127.0.0.1:$STEADY
mqtt_topic = stations/$s
health_after = 5"
    subscribe "$WORK/$s.mqtt" "$STEADY" "$s"
done
station_make broker "mqtt = 127.0.0.1:$FLAKY
mqtt_topic = stations/broker
health_after = 5"
subscribe "$WORK/broker.mqtt" "$FLAKY" broker

# sim NAME [ARGS...]: orbsim of station NAME on a pseudo-terminal, one frame a second
# without end; its pid in $WORK/NAME/sim.pid.
sim() {
    local name=$1
    shift
    rm -f "$WORK/$name/sim.out"
    "$orbsim" --seed 7 --duration 0 --pty "$@" > "$WORK/$name/sim.out" 2> "$WORK/$name/sim.err" &
    echo $! > "$WORK/$name/sim.pid"
    E2E_PIDS+=("$!")
    wait_for 10 test -s "$WORK/$name/sim.out" || fail "orbsim of $name printed no port"
}
sim link --link "$WORK/link/tty"
station_run link "$WORK/link/tty"
# The disk's station five frames a second: the archive's last page, which the full disk
# leaves it, fills within seconds.
sim disk --interval 0.2
station_run disk "$(head -1 "$WORK/disk/sim.out")"
# The broker's station ten frames a second: how soon it publishes again is seen to a
# tenth of a second.
sim broker --interval 0.1
station_run broker "$(head -1 "$WORK/broker/sim.out")"
archived() { [ -n "$(find "$WORK/$1/data" -name '*.5tp' -size +0)" ]; }
for s in link disk broker; do
    wait_for 20 archived "$s" || fail "$s archives nothing"
done
wait_for 20 mosquitto_sub -h 127.0.0.1 -p "$FLAKY" -t stations/broker/packet -C 1 -W 5 >/dev/null ||
    fail "the broker's station publishes nothing"

# The faults, all at once.
start=$SECONDS
kill "$(cat "$WORK/link/sim.pid")"
broker_stop flaky
kill "$(cat "$WORK/broker.mqtt.pid")"
dd if=/dev/zero of="$DISK/filler" bs=4k 2>/dev/null || true  # ends at the full disk

down_told() { [ "$(logged "$1" "$2" "$3")" = 1 ] && [ "$(posted "$1" "$2" "$3")" = 1 ] && [ "$(commanded "$1" "$2" "$3")" = 1 ]; }
wait_for 30 down_told link link down || fail "link: $(station_alerts link)"
wait_for 30 down_told broker output down || fail "broker: $(station_alerts broker)"
wait_for 30 down_told disk archive failing || fail "disk: $(station_alerts disk)"
# The disk is freed once its fault is told; the link and the broker stay away their time.
rm -f "$DISK/filler"
over() { [ $((SECONDS - start)) -ge "$OUTAGE" ]; }
wait_for $((OUTAGE + 30)) over || fail "the outage never ended"
sim link --link "$WORK/link/tty"
broker_start flaky "$FLAKY"
back=$(date +%s.%N)
# How soon the broker's station publishes again: the first packet after the return.
(mosquitto_sub -h 127.0.0.1 -p "$FLAKY" -t stations/broker/packet -C 1 -W 30 >/dev/null && date +%s.%N > "$WORK/again") &
E2E_PIDS+=("$!")
subscribe "$WORK/broker.mqtt" "$FLAKY" broker

wait_for 30 told_everywhere link "$WORK/link.mqtt" link up || fail "link: $(station_alerts link)"
wait_for 30 told_everywhere broker "$WORK/broker.mqtt" output up || fail "broker: $(station_alerts broker)"
wait_for 30 told_everywhere disk "$WORK/disk.mqtt" archive ok || fail "disk: $(station_alerts disk)"
# The down alerts reached MQTT too (the broker's station's once its broker was back).
for s in "link link down" "broker output down" "disk archive failing"; do
    read -r name kind state <<< "$s"
    [ "$(published "$WORK/$name.mqtt" "$kind" "$state")" = 1 ] || fail "$name: MQTT: $(cat "$WORK/$name.mqtt")"
done
wait_for 30 test -s "$WORK/again" || fail "nothing published after the broker's return"
echo "published again $(python3 -c "import sys; print('%.1f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$back" "$(cat "$WORK/again")") s after the broker's return"

for s in link disk broker; do
    station_quit "$s"
done
[ "$(station_alerts link)" = $'link down\nlink up' ] || fail "link: $(station_alerts link)"
[ "$(station_alerts disk)" = $'archive failing\narchive ok' ] || fail "disk: $(station_alerts disk)"
[ "$(station_alerts broker)" = $'output down\noutput up' ] || fail "broker: $(station_alerts broker)"
# The texts for people.
grep -qE "^orb5mon: alert [^ ]* link down: Link $WORK/link/tty down for [5-9] s, since " "$WORK/link/stderr" ||
    fail "link text: $(grep 'link down' "$WORK/link/stderr")"
up=$(sed -n "s|^orb5mon: alert [^ ]* link up: Link $WORK/link/tty up again after \([0-9]*\) s down$|\1|p" "$WORK/link/stderr")
if [ -z "$up" ] || [ "$up" -lt "$OUTAGE" ] || [ "$up" -ge $((OUTAGE + 30)) ]; then
    fail "link return text: $(grep 'link up' "$WORK/link/stderr")"
fi
grep -qE "^orb5mon: alert [^ ]* archive failing: Archive write failed: $DISK/[0-9]+\.5tp: No space left on device$" "$WORK/disk/stderr" ||
    fail "archive text: $(grep 'archive failing' "$WORK/disk/stderr")"
grep -qE "^orb5mon: alert [^ ]* output down: Output MQTT to 127.0.0.1:$FLAKY down for [5-9] s: connection to 127.0.0.1:$FLAKY lost: " "$WORK/broker/stderr" ||
    fail "output text: $(grep 'output down' "$WORK/broker/stderr")"
echo PASS
