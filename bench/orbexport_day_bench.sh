#!/usr/bin/env bash
# orbexport on a generated day of archives (24 hourly files, 40 analog channels at 10
# samples a second, 864,000 records, values that cross their limits now and then, two
# passes' worth of pause in the middle):
# - JSON lines against CSV: five rounds or more, the two alternating, the median of the
#   ratios of their rates in input bytes a second; fails below half of CSV's rate.
# - --plot: the largest resident size on the whole day and on one hour must not differ
#   by more than 8 MB, and every picture stays under 200 KB.
#   bash bench/orbexport_day_bench.sh [build dir] [rounds]
set -euo pipefail

build=$(cd "${1:-build/release}" && pwd)
rounds=${2:-5}
orbexport=$build/exporter/orbexport
[[ -x $orbexport ]] || { echo "orbexport_day_bench: $orbexport not built" >&2; exit 1; }

source "$(dirname "$0")/bench_lib.sh"
work=$BENCH_WORK
cd "$work"
mkdir day hour
python3 - <<'PY'
import math, struct
channels = 40
with open("day.cfg", "w") as cfg, open("day.lim", "w") as lim:
    cfg.write("o satnum = 5\no archive = 5tp\n")
    for c in range(channels):
        cfg.write(f"a {c}, Channel {c:02d} volts, 0, 0.00488, {c * 0.1:.1f}, 1, 0, 0, V\n")
        lim.write(f"{c} {12 + c * 0.1:.1f} {8 + c * 0.1:.1f}\n")
t0 = 1797724800  # 2026-12-20T00:00:00Z
for hour in range(24):
    name = f"day/1261220{hour:02d}.5tp"
    out = bytearray()
    for s in range(3600):
        t = t0 + hour * 3600 + s
        # A pause from 11:00 to 12:20, as between two passes.
        if 11 * 3600 <= t - t0 < 12 * 3600 + 1200:
            continue
        for tenth in range(10):
            i = s * 10 + tenth
            words = []
            for c in range(channels):
                raw = 2050 + int(400 * math.sin((hour * 36000 + i) * 1e-4 + c))
                if (hour * 36000 + i + 977 * c) % 50000 == 0:
                    raw = 3500  # now and then beyond the high limit
                words.append(raw & 0x0FFF)
            packet = struct.pack("<I", t) + struct.pack(f"<{channels}H", *words)
            out += struct.pack("<H", len(packet)) + packet
    open(name, "wb").write(out)
PY
cp day/126122008.5tp hour/
bytes=$(cat day/*.5tp | wc -c)
cfg=$work/day.cfg

rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.1f", b / 1e6 / (t / 1e9) }'; }

echo "orbexport_day_bench: $((bytes / 1000000)) MB of archives in 24 files"
ratios=()
for ((r = 0; r < rounds; r++)); do
  c=$(wall_ns "$orbexport" --config "$cfg" day)
  j=$(wall_ns "$orbexport" --config "$cfg" --format jsonl day)
  ratios+=("$(awk -v c="$c" -v j="$j" 'BEGIN { printf "%.4f", c / j }')")
  printf "  round %d: csv %7s MB/s, jsonl %7s MB/s of input\n" $((r + 1)) "$(rate "$c")" "$(rate "$j")"
done
median=$(median "${ratios[@]}")
echo "orbexport_day_bench: jsonl rate / csv rate, median of $rounds: $median (goal >= 0.5)"

start=$(date +%s%N)
day_kb=$(max_rss_kb "$orbexport" --config "$cfg" --plot plots-day day)
secs=$(awk -v s="$start" -v e="$(date +%s%N)" 'BEGIN { printf "%.1f", (e - s) / 1e9 }')
hour_kb=$(max_rss_kb "$orbexport" --config "$cfg" --plot plots-hour hour)
csv_kb=$(max_rss_kb "$orbexport" --config "$cfg" day)
largest=$(stat -c %s plots-day/*.svg | sort -n | tail -1)
total=$(cat plots-day/*.svg | wc -c)
pictures=$(find plots-day -maxdepth 1 -name '*.svg' | wc -l)
echo "orbexport_day_bench: --plot on the day: $pictures pictures, $total bytes, the largest $largest bytes, in $secs s"
echo "orbexport_day_bench: largest resident size: ${hour_kb} kB with --plot on one hour, ${day_kb} kB on the day, ${csv_kb} kB for CSV of the day"

status=0
awk -v m="$median" 'BEGIN { exit !(m >= 0.5) }' || { echo "orbexport_day_bench: FAIL: jsonl below half of CSV's rate" >&2; status=1; }
if ((day_kb - hour_kb > 8192)); then
  echo "orbexport_day_bench: FAIL: the memory of --plot grows with the span" >&2
  status=1
fi
if ((largest >= 200 * 1024)); then
  echo "orbexport_day_bench: FAIL: a picture of 200 KB or more" >&2
  status=1
fi
exit $status
