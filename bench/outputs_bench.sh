#!/bin/bash
# The KISS receive path with every output of the station on (KISS server, web view, MQTT
# to a mosquitto of its own on loopback, SiDS to a loopback HTTP server, alerts), two
# builds side by side: each round runs OLD's outputs_bench and NEW's, alternately, each
# giving the median of its runs in frames per second; the figure is the median of the
# rounds' ratios NEW/OLD (ROUNDS, default 7). Goal: at least 1.0.
# usage: OLD_BUILD=DIR bash bench/outputs_bench.sh [NEW_BUILD_DIR]   (new: build/release)
# OLD_BUILD is a release tree of the other commit with bench/outputs_bench.cpp and its
# lines of bench/CMakeLists.txt added (the program uses only what both have). Without
# OLD_BUILD (run_all.sh) there is nothing to compare: the script says so and ends.
BUILD=${1:-build/release}
if [[ -z ${OLD_BUILD:-} ]]; then
    echo "outputs_bench: no OLD_BUILD to compare with: not run"
    exit 0
fi
# shellcheck source=bench/bench_lib.sh
source "$(dirname "$0")/bench_lib.sh"
ROUNDS=${ROUNDS:-7}
OLD=$(cd "$OLD_BUILD" && pwd)
NEW=$(cd "$BUILD" && pwd)
BENCH_ARGS="$BUILD"
export OLD_BUILD
for b in "$OLD" "$NEW"; do
    [[ -x $b/bench/outputs_bench ]] || { echo "no $b/bench/outputs_bench" >&2; exit 1; }
done
command -v mosquitto > /dev/null || { echo "outputs_bench: mosquitto is needed" >&2; exit 1; }

port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
MPORT=$(port)
HPORT=$(port)
mosquitto -p "$MPORT" > "$BENCH_WORK/broker.log" 2>&1 &
BENCH_PIDS+=("$!")
mkdir -p "$BENCH_WORK/sids"
python3 "$BENCH_SRC/tests/e2e/sids_server.py" "$BENCH_WORK/sids" "$HPORT" 3600 > /dev/null 2>&1 &
BENCH_PIDS+=("$!")
for p in "$MPORT" "$HPORT"; do
    for ((i = 0; i < 100; i++)); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1', $p))" 2> /dev/null && break
        sleep 0.1
    done
done
cat > "$BENCH_WORK/station.cfg" << CFG
callsign = N0CALL
latitude = 52.1234
longitude = -4.3211
kiss_server = $(port)
http = 127.0.0.1:$(port)
mqtt = 127.0.0.1:$MPORT
sids_url = http://127.0.0.1:$HPORT/api/telemetry/
alerts = on
CFG

# One run of a build's program, in a data folder of its own (the SiDS queue, the alert
# states): its frames per second.
run() {
    local data
    data=$(mktemp -d "$BENCH_WORK/data.XXXXXX")
    (cd "$data" && ORBSTATION="$BENCH_WORK/station.cfg" SATDATA="$data/" HOME="$data" \
        "$1/bench/outputs_bench" 5 100000 2> /dev/null) | awk '/^frames\/s/ { print $2 }'
    rm -rf "$data"
}
new_run() { run "$NEW"; }
old_run() { run "$OLD"; }
bench_pair outputs "frames/s" new_run old_run
