#!/bin/bash
# The KISS receive path against its anchor over the same bytes: kiss_bench (the serial
# ring through the de-framer, checks and decoder into the cell buffer, page 0 shown, the
# keyboard looked at per byte) beside kiss_anchor, the plain C de-framer with a table
# CRC, on a 100 MB capture of kiss_bench's own pass. MB/s, alternating, median ratio.
# Goal: at least 0.8.
#   bash bench/kiss_path_bench.sh [BUILD_DIR]   (default build/release)
BENCH_ARGS=${1:-build/release}
BUILD=$(cd "$BENCH_ARGS" && pwd)
source "$(dirname "$0")/bench_lib.sh"
CAPTURE=$BENCH_WORK/pass.raw
"$BUILD/bench/kiss_capture" "$CAPTURE" 100 || exit 1
SIZE=$(stat -c %s "$CAPTURE")

kiss_path() {
    "$BUILD/bench/kiss_bench" --benchmark_filter='KissReceivePath/page:0/keys:1$' \
        --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"BM_KissReceivePath/ { printf "%.1f\n", $6 / 1e6 }'
}
echo "KISS path (kiss_bench, page 0, keys on) against the C de-framer, MB/s:"
bench_pair kiss_path MB/s kiss_path kiss_anchor_rate
