#!/usr/bin/env bash
# orbexport's CSV export speed against orbconv on the same generated archive (at least
# 100 MB): five rounds or more, the two programs alternating, the median of the ratios of
# their rates; fails below half of orbconv's rate. Memory: the largest resident size on
# the whole archive and on an eighth of it must not differ by more than 4 MB (one record
# held at a time).
#   bash bench/orbexport_bench.sh [build dir] [archive size in MB] [rounds]
set -euo pipefail

build=$(cd "${1:-build/release}" && pwd)
size_mb=${2:-100}
rounds=${3:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
orbexport=$build/exporter/orbexport
orbconv=$build/converter/orbconv
gen=$build/bench/orbconv_gen
for prog in "$orbexport" "$orbconv" "$gen"; do
  [[ -x $prog ]] || { echo "orbexport_bench: $prog not built" >&2; exit 1; }
done

source "$(dirname "$0")/bench_lib.sh"
work=$BENCH_WORK
cd "$work"
"$gen" big.5tp "$size_mb"
"$gen" small.5tp $((size_mb / 8))
bytes=$(stat -c %s big.5tp)
cfg=$src/examples/orb5mon.cfg

ratios=()
for ((r = 0; r < rounds; r++)); do
  c=$(wall_ns "$orbconv" big.5tp /dev/null)
  e=$(wall_ns "$orbexport" --config "$cfg" big.5tp)
  ratios+=("$(awk -v c="$c" -v e="$e" 'BEGIN { printf "%.4f", c / e }')")
  printf "  round %d: orbconv %7.1f MB/s, orbexport %7.1f MB/s\n" $((r + 1)) \
    "$(awk -v b="$bytes" -v t="$c" 'BEGIN { print b / 1e6 / (t / 1e9) }')" \
    "$(awk -v b="$bytes" -v t="$e" 'BEGIN { print b / 1e6 / (t / 1e9) }')"
done
median=$(median "${ratios[@]}")
echo "orbexport_bench: CSV export rate / orbconv rate, median of $rounds: $median (goal >= 0.5)"

big_kb=$(max_rss_kb "$orbexport" --config "$cfg" big.5tp)
small_kb=$(max_rss_kb "$orbexport" --config "$cfg" small.5tp)
sum_kb=$(max_rss_kb "$orbexport" --config "$cfg" --summary big.5tp)
echo "orbexport_bench: largest resident size: ${small_kb} kB on $((size_mb / 8)) MB, ${big_kb} kB on $size_mb MB, ${sum_kb} kB with --summary"

status=0
awk -v m="$median" 'BEGIN { exit !(m >= 0.5) }' || { echo "orbexport_bench: FAIL: below half of orbconv's rate" >&2; status=1; }
for kb in "$big_kb" "$sum_kb"; do
  if ((kb - small_kb > 4096)); then
    echo "orbexport_bench: FAIL: memory grows with the input" >&2
    status=1
  fi
done
exit $status
