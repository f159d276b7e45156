# shellcheck shell=bash
# Shared by the side-by-side benchmark scripts: a work folder removed on exit, clocks,
# medians, and bench_pair, which runs a path and its anchor alternately and prints the
# median ratio.
#   source "$(dirname "$0")/bench_lib.sh"  (after setting BUILD)
set -u
# shellcheck disable=SC2034  # used by the scripts that source this file
BENCH_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_WORK=$(mktemp -d "${TMPDIR:-/tmp}/orb-bench.XXXXXX")
BENCH_PIDS=()
bench_cleanup() {
    local p
    for p in "${BENCH_PIDS[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$BENCH_WORK"
}
trap bench_cleanup EXIT
ROUNDS=${ROUNDS:-5}

# now_ns: the monotonic clock in nanoseconds.
now_ns() { date +%s%N; }

# median X...: the median of the numbers (the mean of the middle two for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# wall_ns CMD...: the wall time of one run of CMD in nanoseconds, its output thrown away;
# fails as CMD fails.
wall_ns() {
    local start end
    start=$(now_ns)
    "$@" > /dev/null 2>&1 || return
    end=$(now_ns)
    echo $((end - start))
}

# max_rss_kb CMD...: the largest resident size of one run of CMD, in kB, its output thrown away.
max_rss_kb() {
    python3 -c 'import os, subprocess, sys
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(os.wait4(p.pid, 0)[2].ru_maxrss)' "$@"
}

# mb_per_s BYTES NS: the rate of BYTES in NS nanoseconds, in MB/s with one decimal.
mb_per_s() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f\n", b / ns * 1e3 }'; }

# kiss_anchor_rate: the plain C de-framer over $CAPTURE ($SIZE bytes), in MB/s: the anchor
# of the receive-path figures.
kiss_anchor_rate() {
    local start end
    start=$(now_ns)
    "$BUILD/bench/kiss_anchor" "$CAPTURE" > /dev/null || return 1
    end=$(now_ns)
    mb_per_s "$SIZE" $((end - start))
}

# bench_pair NAME UNIT PATH_FN ANCHOR_FN: runs PATH_FN and ANCHOR_FN (each prints one
# figure, higher is better, in UNIT) alternately ROUNDS times; prints each round, then
# "RESULT NAME: <median ratio> (<median figure> vs <median anchor figure> UNIT)" and the
# command that reproduces it. Fails when a run prints no figure.
bench_pair() {
    local name=$1 unit=$2 path_fn=$3 anchor_fn=$4 r a b ratios=() paths=() anchors=()
    for ((r = 1; r <= ROUNDS; r++)); do
        a=$("$path_fn") || { echo "$name: the path failed in round $r" >&2; return 1; }
        b=$("$anchor_fn") || { echo "$name: the anchor failed in round $r" >&2; return 1; }
        [[ -n $a && -n $b ]] || { echo "$name: no figure in round $r" >&2; return 1; }
        paths+=("$a")
        anchors+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
        printf '  round %d: %s vs %s %s, ratio %s\n' "$r" "$a" "$b" "$unit" "${ratios[-1]}"
    done
    printf 'RESULT %s: %.2f (%s vs %s %s)\n' "$name" "$(median "${ratios[@]}")" \
        "$(median "${paths[@]}")" "$(median "${anchors[@]}")" "$unit"
    echo "  reproduce: ROUNDS=$ROUNDS bash bench/$(basename "$0") ${BENCH_ARGS:-}"
}
