#!/bin/bash
# Mode s live: orb5mon /ms /a in tmux, COM1 a pseudo-terminal whose master this test
# writes VLSI frames into. Bytes written before the monitor listens are discarded; the
# status line shows "VLSI | "; good frames show their values on page 0, bad frames and
# repeats do not; the archive holds the packets built from the samples, each archived
# when a lower or equal channel closes it, byte for byte apart from the clock times.
source "$(dirname "$0")/monitor_lib.sh"

# The frames, two sync bytes and eight frame bytes each, 12-bit values (satnum 5).
F6_1234="ff ff 00 00 00 00 46 d2 06 25"
F3_100="ff ff 00 00 00 00 03 64 5b 2d"
F4_200="ff ff 00 00 00 00 04 c8 58 67"
F4_999="ff ff 00 00 00 00 34 e7 2c 60"
F7_77_BAD="ff ff 00 00 00 00 07 4d 43 70"   # channel 7, value 77, last check bit wrong
F5_300="ff ff 00 00 00 00 15 2c 00 0c"
F100_2748="ff ff 00 00 00 c0 a4 bc 55 21"
F2_1000="ff ff 00 00 00 00 32 e8 58 17"
F3_150="ff ff 00 00 00 00 03 96 5b 3e"
F1_7="ff ff 00 00 00 00 01 07 76 3d"

mkfifo "$WORK/feed"
python3 "$ORB_SRC/tests/e2e/vlsi_pty.py" "$WORK/vlsi.path" 150 < "$WORK/feed" &
E2E_PIDS+=($!)
exec 3> "$WORK/feed"
wait_for 10 test -s "$WORK/vlsi.path" || fail "no pseudo-terminal"
send() { echo "$*" >&3; }

# Waiting on the line before the monitor starts: never shown, never archived.
send "$F6_1234"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 10 eval '[ "$(cat "$WORK/vlsi.path.lines" 2>/dev/null)" = 1 ]' ||
    fail "the frame before the start was not written to the line"

START=$(date +%s)
run_monitor live "$(cat "$WORK/vlsi.path")" "$CFG_DIR" /ms /a
# The screen reaches the terminal only from the receive loop's wait, after its flush.
# shellcheck disable=SC2317  # called through wait_for
page_shown() { tm capture-pane -p -t orb:live | grep -q 'Page =   0'; }
wait_for 10 page_shown ||
    fail "the first page did not appear"
STATUS="orb5mon  | 19200 baud | com1 | Quill- 5 | VLSI | ARCHIVE ON  |"
# shellcheck disable=SC2317  # called through wait_for
status_shown() { [ "$(row live 25 | sed 's/ *$//')" = "$STATUS" ]; }
wait_for 10 status_shown || fail "status line: '$(row live 25)'"

for f in "$F3_100" "$F4_200" "$F4_999" "$F7_77_BAD" "$F5_300" "$F100_2748" "$F2_1000" \
    "$F3_150" "$F1_7"; do
    send "$f"
done

# Rows 3-6 of page 0: slots of 26 columns, name %-16.16s and the value field "%9.2f ".
# Channel 6 (slot 11) was sent before the start and channel 7 (slot 12) failed its
# check: both stay blank. tmux leaves out the blanks at the end of a row.
blank10="          "
WANT[3]="Battery current  -4982.92 Battery current ${blank10}Battery current"
WANT[4]="Bus voltage          6.10 Bus voltage     ${blank10}Panel +X current    75.00"
WANT[5]="Panel -X current   100.00 Panel +Y current   150.00 Panel -Y current"
WANT[6]="Panel +Z current${blank10}Panel -Z current"
expect_rows live 3 4 5 6

keys live q
check_end live 0
END=$(date +%s)

# Two packets closed (by channel 2, then by channel 1); the one begun with channel 1
# was still open at the quit and is not archived.
ARCH=("$WORK"/*.5tp)
if [ "${#ARCH[@]}" -ne 1 ] || [ ! -f "${ARCH[0]}" ]; then
    fail "wanted one archive file, found: ${ARCH[*]}"
else
    python3 - "${ARCH[0]}" "$START" "$END" <<'PY' || fail "archive contents"
import struct, sys
data = open(sys.argv[1], "rb").read()
start, end = int(sys.argv[2]), int(sys.argv[3])
def record(words):
    return struct.pack("<HI", 4 + 2 * len(words), 0) + struct.pack("<%dH" % len(words), *words)
want = record([0x2003, 100, 200, 300, 0x2064, 2748]) + record([0x2002, 1000, 150])
times = [struct.unpack_from("<I", data, off)[0] for off in (2, 2 + 16 + 2)] if len(data) == len(want) else []
got = bytearray(data)
for off in (2, 20):
    if len(got) >= off + 4:
        got[off:off + 4] = b"\0\0\0\0"
if bytes(got) != want:
    print("archive:", data.hex(" "))
    print("wanted: ", want.hex(" "), "(times zero)")
    sys.exit(1)
if not all(start <= t <= end for t in times) or times[0] > times[1]:
    print("packet times", times, "outside", start, end)
    sys.exit(1)
PY
fi
finish
