#!/bin/bash
# orb5mon /t, headless, blanks piped in (one record per blank), against orbconv on the
# same archive: records a second, alternating, median ratio. The archive is the one
# orb5mon /r /a writes of a pass made by orbsim. Goal: at least 0.6.
#   bash bench/playback_bench.sh [BUILD_DIR] [PACKETS]   (default build/release, 200000)
BENCH_ARGS="${1:-build/release} ${2:-200000}"
BUILD=$(cd "${1:-build/release}" && pwd)
PACKETS=${2:-200000}
source "$(dirname "$0")/bench_lib.sh"
run=$BENCH_WORK/run
mkdir -p "$run/data"
"$BUILD/simulator/orbsim" --fast --seed 1 --duration "$PACKETS" --output "$BENCH_WORK/pass.raw" 2>/dev/null || exit 1
ARCHIVE=$("$BUILD/bench/kiss_anchor" "$BENCH_WORK/pass.raw" | awk '{ print $3 }')
(cd "$run" && exec setsid env -u COMIN SATCFG="$BENCH_SRC/examples" SATDATA="$run/data" \
    "$BUILD/monitor/orb5mon" /a /r ../pass.raw < /dev/null > /dev/null 2>&1) &
pid=$!
BENCH_PIDS+=("$pid")
for ((i = 0; i < 12000; i++)); do
    bytes=$(stat -c %s "$run"/data/*.5tp 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    ((bytes == ARCHIVE)) && break
    sleep 0.01
done
# (It may have ended by itself already: its standard input has ended with the file.)
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
((bytes == ARCHIVE)) || { echo "playback_bench: the archive was not written whole" >&2; exit 1; }
files=("$run"/data/*.5tp)
((${#files[@]} == 1)) || { echo "playback_bench: the pass made ${#files[@]} archive files" >&2; exit 1; }
cp "${files[0]}" "$run/pass.5tp"
RECORDS=$PACKETS

rate() {  # START_NS: records a second since then
    awk -v r="$RECORDS" -v ns=$(($(now_ns) - $1)) 'BEGIN { printf "%.0f\n", r / ns * 1e9 }'
}
playback() {
    local start
    start=$(now_ns)
    (cd "$run" && tr '\0' ' ' < /dev/zero | setsid env SATCFG="$BENCH_SRC/examples" \
        "$BUILD/monitor/orb5mon" /t pass.5tp > /dev/null 2>&1) || return 1
    rate "$start"
}
convert() {
    local start
    start=$(now_ns)
    (cd "$run" && "$BUILD/converter/orbconv" pass.5tp /dev/null > /dev/null) || return 1
    rate "$start"
}
echo "orb5mon /t headless, blanks piped in, against orbconv on an archive of $RECORDS records, records/s:"
bench_pair playback records/s playback convert
