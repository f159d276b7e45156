#!/usr/bin/env bash
# Converter throughput: orbconv on a generated archive of at least 100 MB, beside cat of
# the same file (the bound of reading it) and the one-fprintf-per-line reference
# converter. Reports MB/s of input and sample lines per second (best of three runs,
# output to /dev/null), checks that both converters write the same bytes to a file and
# fails unless orbconv is at least 4 times as fast as the reference.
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

work=$(mktemp -d "${TMPDIR:-/tmp}/orbconv-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
archive=bench.5tp

"$gen" "$archive" "$size_mb"
bytes=$(stat -c %s "$archive")

# Best wall time of three runs of a command, in nanoseconds.
best_ns() {
  local best=0 start end t
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    t=$((end - start))
    if ((best == 0 || t < best)); then best=$t; fi
  done
  echo "$best"
}

cat_ns=$(best_ns cat "$archive")
conv_ns=$(best_ns "$orbconv" "$archive" /dev/null)
ref_ns=$(best_ns "$ref" "$archive" /dev/null)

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
awk -v c="$conv_ns" -v r="$ref_ns" 'BEGIN { printf "  orbconv is %.1f times as fast as the reference; same output bytes\n", r / c }'
if ((ref_ns < 4 * conv_ns)); then
  echo "orbconv_bench: FAIL: orbconv is less than 4 times as fast as the reference" >&2
  exit 1
fi
