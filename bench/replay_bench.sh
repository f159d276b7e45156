#!/bin/bash
# orb5mon /r capture /a, headless (no terminal, standard input a silent pipe), timed from its
# start until the archive holds every packet of the capture, against kiss_anchor (the
# plain C de-framer with a table CRC) reading the same file and archiving as the monitor
# does: each good frame's record appended with one write of its own, to a file in the
# same folder. The two archives are checked to hold the same bytes. MB/s of the capture,
# alternating, median ratio. Goal: at least 0.5 (the script fails below it). Then the
# monitor's peak resident memory.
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

# The monitor's standard input: a pipe this script holds open and never writes, so that
# the replay does not end at the end of its file (as it does once a non-terminal input
# has ended) and its peak memory can be read when the archive is whole.
mkfifo "$BENCH_WORK/keys"
exec 9<> "$BENCH_WORK/keys"

replay() {
    local run=$BENCH_WORK/run start end pid bytes=0
    rm -rf "$run"
    mkdir -p "$run/data"
    start=$(now_ns)
    (cd "$run" && exec setsid env -u COMIN SATCFG="$BENCH_SRC/examples" SATDATA="$run/data" \
        "$BUILD/monitor/orb5mon" /a /r ../pass.raw < "$BENCH_WORK/keys" > /dev/null 2>&1) &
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
# anchor_archiving: the C de-framer over the capture, each good frame's record appended to
# $BENCH_WORK/anchor/archive.5tp with a write of its own; MB/s of the capture.
anchor_archiving() {
    local start end
    rm -rf "$BENCH_WORK/anchor"
    mkdir -p "$BENCH_WORK/anchor"
    start=$(now_ns)
    "$BUILD/bench/kiss_anchor" "$CAPTURE" "$BENCH_WORK/anchor/archive.5tp" > /dev/null || return 1
    end=$(now_ns)
    mb_per_s "$SIZE" $((end - start))
}
# The anchor writes what the monitor writes: one run of each, their archives compared.
replay > /dev/null && anchor_archiving > /dev/null || exit 1
cat "$BENCH_WORK/run/data/"*.5tp | cmp -s - "$BENCH_WORK/anchor/archive.5tp" ||
    { echo "replay_bench: the anchor's archive differs from the monitor's" >&2; exit 1; }
echo "orb5mon /r /a headless until the archive holds $PACKETS packets, against the C de-framer"
echo "archiving each record with a write of its own (the same $ARCHIVE bytes), MB/s:"
bench_pair replay_archive MB/s replay anchor_archiving | tee "$BENCH_WORK/result"
echo "orb5mon peak resident memory over the last replay: $(cat "$BENCH_WORK/hwm") kB"
ratio=$(sed -n 's/^RESULT replay_archive: \([0-9.]*\) .*/\1/p' "$BENCH_WORK/result")
awk -v r="${ratio:-0}" 'BEGIN { exit !(r >= 0.5) }' ||
    { echo "replay_bench: FAIL: below the goal of 0.5"; exit 1; }
