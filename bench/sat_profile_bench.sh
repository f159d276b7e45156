#!/bin/bash
# The receive path and the pages of an older build beside this tree's: kiss_bench and
# pages_bench of both, alternated, ROUNDS rounds (default 5); per benchmark the median
# real time of each and the ratio old/new (above 1: the new one is faster).
#   bash bench/sat_profile_bench.sh OLD_BUILD [NEW_BUILD]   (NEW_BUILD: build/release)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
old=$(cd "${1:?usage: sat_profile_bench.sh OLD_BUILD [NEW_BUILD]}" && pwd)
new=$(cd "${2:-$src/build/release}" && pwd)
rounds=${ROUNDS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/satbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for r in $(seq "$rounds"); do
    for bench in kiss_bench pages_bench; do
        for side in old new; do
            dir=$old
            [ "$side" = new ] && dir=$new
            "$dir/bench/$bench" --benchmark_format=json > "$work/$bench.$side.$r.json" 2> /dev/null
        done
    done
done
python3 - "$work" <<'PY'
import glob, json, statistics, sys
work = sys.argv[1]
times = {}
units = {}
for path in sorted(glob.glob(work + "/*.json")):
    bench, side = path.split("/")[-1].split(".")[:2]
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        times.setdefault((bench, b["name"]), {}).setdefault(side, []).append(b["real_time"])
        units[(bench, b["name"])] = b.get("time_unit", "ns")
ratios = []
print("%-58s %12s %12s %4s %7s" % ("benchmark", "old", "new", "unit", "old/new"))
for (bench, name), t in sorted(times.items()):
    o, n = statistics.median(t["old"]), statistics.median(t["new"])
    ratios.append(o / n)
    print("%-58s %12.3f %12.3f %4s %7.3f" % (bench + ":" + name, o, n, units[(bench, name)], o / n))
print("median of the ratios %.3f, lowest %.3f" % (statistics.median(ratios), min(ratios)))
PY
