#!/usr/bin/env bash
# Converter throughput: orbconv on a generated archive of at least 100 MB, beside cat of
# the same file (the bound of reading it) and the one-fprintf-per-line reference
# converter. Reports MB/s of input and sample lines per second (output to /dev/null; cat
# once, orbconv and the reference alternately ROUNDS times, default 5, the median),
# checks that both converters write the same bytes to a file and fails unless orbconv is
# at least 8 times as fast as the reference (the median of the rounds' ratios).
#   bash bench/orbconv_bench.sh [build dir] [archive size in MB]
set -euo pipefail

build=$(cd "${1:-build/release}" && pwd)
size_mb=${2:-128}
orbconv=$build/converter/orbconv
gen=$build/bench/orbconv_gen
ref=$build/bench/orbconv_ref
for prog in "$orbconv" "$gen" "$ref"; do
  [[ -x $prog ]] || { echo "orbconv_bench: $prog not built" >&2; exit 1; }
done

source "$(dirname "$0")/bench_lib.sh"
work=$BENCH_WORK
cd "$work"
archive=bench.5tp

"$gen" "$archive" "$size_mb"
bytes=$(stat -c %s "$archive")

# orbconv and the reference alternately, ROUNDS times; the median of each and of the
# ratios of the rounds.
rounds=${ROUNDS:-5}
conv_all=() ref_all=() ratio_all=()
cat_ns=$(wall_ns cat "$archive")
for ((r = 1; r <= rounds; r++)); do
  c=$(wall_ns "$orbconv" "$archive" /dev/null)
  f=$(wall_ns "$ref" "$archive" /dev/null)
  conv_all+=("$c")
  ref_all+=("$f")
  ratio_all+=("$(awk -v c="$c" -v f="$f" 'BEGIN { printf "%.4f", f / c }')")
done
conv_ns=$(median "${conv_all[@]}")
ref_ns=$(median "${ref_all[@]}")
ratio=$(median "${ratio_all[@]}")

# Same output bytes, written to files.
"$orbconv" "$archive" orbconv.5at >/dev/null
"$ref" "$archive" reference.5at >/dev/null
if ! cmp -s orbconv.5at reference.5at; then
  echo "orbconv_bench: FAIL: orbconv and the reference write different listings" >&2
  cmp orbconv.5at reference.5at >&2 || true
  exit 1
fi
out_bytes=$(stat -c %s orbconv.5at)
samples=$(grep -c -v '^\$' orbconv.5at || true)
rm -f orbconv.5at reference.5at

report() {  # name, nanoseconds, with sample lines per second (1) or not (0)
  awk -v name="$1" -v ns="$2" -v bytes="$bytes" -v samples="$samples" -v lines="$3" 'BEGIN {
    s = ns / 1e9
    printf "  %-28s %8.3f s %9.1f MB/s", name, s, bytes / 1e6 / s
    if (lines) printf " %12.1f M sample lines/s", samples / 1e6 / s
    printf "\n"
  }'
}

echo "orbconv: archive of $((bytes / 1000000)) MB, $samples sample lines, listing of $((out_bytes / 1000000)) MB"
report "cat > /dev/null" "$cat_ns" 0
report "orbconv > /dev/null" "$conv_ns" 1
report "reference (fprintf per line)" "$ref_ns" 1
awk -v r="$ratio" -v c="$conv_ns" -v f="$ref_ns" -v s="$samples" 'BEGIN {
  printf "RESULT orbconv: %.1f (%.2f vs %.2f M sample lines/s)\n", r, s / c * 1e3, s / f * 1e3
}'
echo "  reproduce: ROUNDS=$rounds bash bench/orbconv_bench.sh ${1:-build/release} $size_mb"
if awk -v r="$ratio" 'BEGIN { exit !(r < 8) }'; then
  echo "orbconv_bench: FAIL: orbconv is less than 8 times as fast as the reference" >&2
  exit 1
fi
