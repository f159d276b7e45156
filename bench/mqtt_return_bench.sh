#!/bin/bash
# shellcheck source-path=SCRIPTDIR/../tests/e2e
# How soon orb5mon publishes again after its MQTT broker comes back: a live monitor on
# orbsim's pseudo-terminal (ten frames a second) publishes to a broker of its own, which
# is stopped for 3 s and started again, ROUNDS times (default 5); each round's figure is
# the time from the broker's start (its "running" line) to the first packet a subscriber
# gets, a tenth of a second at most above the truth. The goal: under 2 s at the median.
# usage: bench/mqtt_return_bench.sh [BUILD_DIR]   (default build/release)
ORB_SRC=$(cd "$(dirname "$0")/.." && pwd)
ORB_BIN=$(cd "${1:-$ORB_SRC/build/release}" && pwd)
export ORB_SRC ORB_BIN
source "$ORB_SRC/tests/e2e/health_lib.sh"
ROUNDS=${ROUNDS:-5}

PORT=$(free_port)
broker_start broker "$PORT"
station_make return "mqtt = 127.0.0.1:$PORT
mqtt_topic = bench/return"
"$orbsim" --seed 3 --duration 0 --interval 0.1 --pty > "$WORK/sim.out" 2> "$WORK/sim.err" &
E2E_PIDS+=("$!")
wait_for 10 test -s "$WORK/sim.out" || fail "orbsim printed no port"
station_run return "$(head -1 "$WORK/sim.out")"
packet() { mosquitto_sub -h 127.0.0.1 -p "$PORT" -t bench/return/packet -C 1 -W "$1" >/dev/null 2>&1; }
wait_for 20 packet 5 || fail "nothing published"
figures=()
for ((i = 1; i <= ROUNDS; i++)); do
    broker_stop broker
    wait_for 10 eval "! packet 1" || true  # the broker is gone
    sleep 3  # the outage itself
    : > "$WORK/broker.log"
    mosquitto -c "$WORK/broker.conf" >> "$WORK/broker.log" 2>&1 &
    echo $! > "$WORK/broker.pid"
    E2E_PIDS+=("$!")
    wait_for 10 grep -q "mosquitto version .* running" "$WORK/broker.log" || fail "the broker did not start"
    start=$(date +%s%N)
    wait_for 20 packet 1 || fail "nothing published after the return"
    figures+=("$(( ($(date +%s%N) - start) / 1000000 ))")
done
sorted=$(printf '%s\n' "${figures[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${figures[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "MQTT publishing again after the broker's return: median ${median} ms over $ROUNDS rounds (${sorted% }), goal under 2000 ms"
station_quit return
