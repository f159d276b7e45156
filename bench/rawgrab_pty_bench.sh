#!/bin/bash
# rawgrab headless (echo to /dev/null) through a pseudo-terminal fed as fast as it takes
# bytes, against cat of the same pseudo-terminal's slave into a file; both checked
# lossless by rawgrab_feed. MB/s, alternating, median ratio. Goal: at least 0.5.
#   bash bench/rawgrab_pty_bench.sh [BUILD_DIR] [SECONDS]   (default build/release, 3)
BENCH_ARGS="${1:-build/release} ${2:-3}"
BUILD=$(cd "${1:-build/release}" && pwd)
SECS=${2:-3}
source "$(dirname "$0")/bench_lib.sh"
export ORB_LOCK_DIR=$BENCH_WORK

feed() {  # MODE: prints the MB/s of a lossless run
    local out
    out=$("$BUILD/bench/rawgrab_feed" "$BUILD/capture/rawgrab" "$SECS" "$BENCH_WORK/cap.raw" "$1") ||
        { echo "$out" >&2; return 1; }
    rm -f "$BENCH_WORK/cap.raw"
    echo "$out" | sed -n 's/.* = \([0-9.]*\) MB\/s.*/\1/p'
}
rawgrab_run() { feed null; }
cat_run() { feed cat; }
echo "rawgrab through a pseudo-terminal, headless, against cat of the slave, MB/s:"
bench_pair rawgrab_pty MB/s rawgrab_run cat_run
