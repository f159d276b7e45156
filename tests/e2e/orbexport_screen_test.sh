#!/usr/bin/env bash
# orbexport and the monitor agree: an archive played back by orb5mon /t shows on page 0,
# record after record, the two-decimal rounding of the values orbexport writes for the
# same records, in the same slots (a channel's samples fill its slots in turn), and the
# record's time in the heading.
. "$(dirname "$0")/kiss_lib.sh"

orbexport=$ORB_BIN/exporter/orbexport
need "$orbexport"

T0=1797800700  # 2026-12-20 21:05:00 UTC
RECORDS=8
# Each record: channels 0-13 of page 0 (linear, negative-offset and quadratic curves),
# raw counts spread over 0..4095 with both ends; record 3 jumps to channel 9 by a
# set-channel entry and gives channel 9 twice by a sample that keeps the channel.
for ((r = 0; r < RECORDS; r++)); do
    words=()
    for ((c = 0; c < 14; c++)); do
        raw=$(( (r * 1237 + c * 311) % 4096 ))
        ((r == 1)) && raw=$(( c % 2 ? 4095 : 0 ))
        words+=($(( raw )))
    done
    if ((r == 3)); then
        words=("${words[@]:0:4}" 0x2009 $((0x1000 | 2222)) "${words[@]:9}")
    fi
    "$kissframe" -a $((T0 + 60 * r)) "${words[@]}"
done > "$WORK/pass.5tp"

"$orbexport" --config "$ORB_SRC/examples/orb5mon.cfg" --output "$WORK/pass.csv" \
    "$WORK/pass.5tp" 2>"$WORK/export.err" || fail "orbexport: $(cat "$WORK/export.err")"

# check.py CSV K SCREEN: the screen (25 rows) shows record K of the export on page 0.
cat > "$WORK/check.py" <<'EOF'
import csv, sys, time, calendar
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
k = int(sys.argv[2])
screen = open(sys.argv[3]).read().split("\n")
times = sorted({r["time"] for r in rows})
want_time = time.strftime("%b %d %H:%M:%S", time.strptime(times[k], "%Y-%m-%dT%H:%M:%SZ"))
errors = []
if want_time not in screen[0]:
    errors.append(f"heading {screen[0]!r} lacks {want_time}")
# The samples of each channel name in the records up to K, in order.
seen = {}
for r in rows:
    if r["time"] <= times[k] and r["value"] != "":
        seen.setdefault(r["name"], []).append(float(r["value"]))
# The slots of the page, in order: three 26-column slots on each of rows 2-24.
slots = []
for line in screen[1:24]:
    line = line.ljust(78)
    for s in range(3):
        cell = line[26 * s:26 * s + 26]
        slots.append((cell[:16].rstrip(), cell[16:26]))
checked = 0
i = 0
while i < len(slots):
    name = slots[i][0]
    n = 1
    while i + n < len(slots) and name and slots[i + n][0] == name:
        n += 1
    if name:
        values = seen.get(name, [])
        for j in range(n):
            got = slots[i + j][1].rstrip()
            idx = [x for x in range(len(values)) if x % n == j]
            if not idx:
                want = ""
            else:
                v = values[idx[-1]]
                want = ">>>>>>>>" if abs(v) > 9999.99 else "%9.2f" % v
            if got.strip() != want.strip():
                errors.append(f"{name} sample slot {j}: screen {got!r}, export {want!r}")
            checked += 1
    i += n
if checked == 0:
    errors.append("no value field on page 0")
for e in errors:
    print(e, file=sys.stderr)
sys.exit(1 if errors else 0)
EOF

screen_shows() {  # screen_shows K: the pane holds record K as the export has it
    tm capture-pane -p -t orb > "$WORK/screen.txt"
    python3 "$WORK/check.py" "$WORK/pass.csv" "$1" "$WORK/screen.txt"
}

start_monitor "COM1=/nonexistent/port" -- /a /t pass.5tp
for ((r = 0; r < RECORDS; r++)); do
    if ! wait_for 10 screen_shows "$r"; then
        fail "record $r: $(screen_shows "$r" 2>&1)"
    fi
    tm send-keys -t orb Space
done
ended_normally
echo "PASS"
