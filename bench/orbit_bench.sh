#!/usr/bin/env bash
# The orbit room beside python3-sgp4 and skyfield (both test oracles, never used by the
# programs), alternately ROUNDS times (default 5), the median of the rounds' ratios:
#  - propagations a second: orbit_sgp4 against Satrec.sgp4 called from Python, 20 made-up
#    low orbits, times spread over a day; goal at least 10 times as many;
#  - the pass search: a week of passes of the same 20 satellites over one station (52N),
#    in satellite-weeks a second, against skyfield's find_events; goal at least 100 times.
# Fails when a goal is missed or the two sides find different numbers of passes.
#   bash bench/orbit_bench.sh [build dir]
set -euo pipefail
BUILD=$(cd "${1:-build/release}" && pwd)
speed=$BUILD/bench/orbit_speed
[[ -x $speed ]] || { echo "orbit_bench: $speed not built" >&2; exit 1; }
/usr/bin/python3 -c 'import sgp4.api, skyfield.api' 2>/dev/null ||
  { echo "orbit_bench: SKIP: python3-sgp4 and python3-skyfield are needed"; exit 0; }
source "$(dirname "$0")/bench_lib.sh"
BENCH_ARGS=${1:-}
py="/usr/bin/python3 $BENCH_SRC/bench/orbit_bench.py"
sets=$BENCH_WORK/sets.tle
$py sets "$sets"
FROM=1798783200  # 2027-01-01T06:00:00Z
STATION=(52 4.9 20)

ours=$("$speed" passes "$sets" "$FROM" 7 "${STATION[@]}" 2>&1 >/dev/null)
theirs=$($py passes "$sets" "$FROM" 7 "${STATION[@]}" 2>&1 >/dev/null)
echo "a week of 20 satellites over 52N: orbit room $ours, find_events $theirs"
# find_events gives the rises inside the week; the room also a pass under way at either end
[[ ${ours%% *} -ge ${theirs%% *} && ${ours%% *} -le $((${theirs%% *} + 40)) ]] ||
  { echo "orbit_bench: FAIL: the pass counts differ ($ours, $theirs)" >&2; exit 1; }

prop_ours() { "$speed" prop "$sets" 5000000; }
prop_theirs() { $py prop "$sets" 500000; }
passes_ours() { "$speed" passes "$sets" "$FROM" 7 "${STATION[@]}" 2>/dev/null; }
passes_theirs() { $py passes "$sets" "$FROM" 7 "${STATION[@]}" 2>/dev/null; }

out=$(bench_pair "propagations a second, orbit_sgp4 vs Satrec.sgp4" "calls/s" prop_ours prop_theirs)
echo "$out"
prop_ratio=$(echo "$out" | sed -n 's/^RESULT [^:]*: \([0-9.]*\) .*/\1/p')
out=$(bench_pair "a week of passes of 20 satellites, orbit_passes vs find_events" "satellite-weeks/s" \
  passes_ours passes_theirs)
echo "$out"
pass_ratio=$(echo "$out" | sed -n 's/^RESULT [^:]*: \([0-9.]*\) .*/\1/p')
awk -v p="$prop_ratio" -v q="$pass_ratio" 'BEGIN { exit !(p >= 10 && q >= 100) }' ||
  { echo "orbit_bench: FAIL: goals 10 and 100 times, measured $prop_ratio and $pass_ratio" >&2; exit 1; }
echo "orbit_bench: goals met (at least 10 and 100 times)"
