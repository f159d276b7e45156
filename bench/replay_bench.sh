#!/bin/bash
# orb5mon /r capture /a, headless (no terminal, standard input /dev/null), timed from its
# start until the archive holds every packet of the capture, against kiss_anchor (the
# plain C de-framer with a table CRC) reading the same file. MB/s of the capture,
# alternating, median ratio. Goal: at least 0.5. Then the monitor's peak resident memory.
#   bash bench/replay_bench.sh [BUILD_DIR] [PACKETS]   (default build/release, 400000)
BENCH_ARGS="${1:-build/release} ${2:-400000}"
BUILD=$(cd "${1:-build/release}" && pwd)
PACKETS=${2:-400000}
source "$(dirname "$0")/bench_lib.sh"
CAPTURE=$BENCH_WORK/pass.raw
"$BUILD/simulator/orbsim" --fast --seed 1 --duration "$PACKETS" --output "$CAPTURE" 2>/dev/null || exit 1
SIZE=$(stat -c %s "$CAPTURE")
# The archive bytes every packet of the capture makes, as the anchor counts them.
ARCHIVE=$("$BUILD/bench/kiss_anchor" "$CAPTURE" | awk '{ print $3 }')

replay() {
    local run=$BENCH_WORK/run start end pid bytes=0
    rm -rf "$run"
    mkdir -p "$run/data"
    start=$(now_ns)
    (cd "$run" && exec setsid env -u COMIN SATCFG="$BENCH_SRC/examples" SATDATA="$run/data" \
        "$BUILD/monitor/orb5mon" /a /r ../pass.raw < /dev/null > /dev/null 2>&1) &
    pid=$!
    BENCH_PIDS+=("$pid")
    # (A path that begins with '/' would read as an option: the capture is named from run.)
    for ((i = 0; i < 12000 && bytes < ARCHIVE; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        bytes=$(stat -c %s "$run"/data/*.5tp 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
        ((bytes < ARCHIVE)) && sleep 0.005
    done
    end=$(now_ns)
    # The monitor's peak resident memory over the replay, kept for the last line.
    awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" > "$BENCH_WORK/hwm" 2>/dev/null
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    ((bytes == ARCHIVE)) || { echo "replay: archive holds $bytes of $ARCHIVE bytes" >&2; return 1; }
    mb_per_s "$SIZE" $((end - start))
}
echo "orb5mon /r /a headless until the archive holds $PACKETS packets, against the C de-framer, MB/s:"
bench_pair replay_archive MB/s replay kiss_anchor_rate
echo "orb5mon peak resident memory over the last replay: $(cat "$BENCH_WORK/hwm") kB"
