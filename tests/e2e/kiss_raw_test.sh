#!/usr/bin/env bash
# Raw playback with /r: a capture (TNC chatter, then KISS frames) runs the same receive
# path as the port; the TNC commands and the KISS return frame go to comout, packets to
# the archive.
. "$(dirname "$0")/kiss_lib.sh"

T1=1797800700  # 2026-12-20 21:05:00 UTC

start_peer pty
mkdir "$WORK/data"
{
    printf 'cmd:kiss on\r\ncmd:'
    "$kissframe" $T1 0x2000 1000 2050
    "$kissframe" -c 0x10 $((T1 + 10)) 0x2000 1100
} > "$WORK/capture.raw"

start_monitor "COM1=$(cat "$WORK/slave")" "SATDATA=$WORK/data" -- /a /r capture.raw
wait_for 10 screen_has "Dec 20 21:05:10" || fail "the frames of the capture are not shown"
expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '     5.37 ')$(slot 'Battery voltage' '')"
expect_row 3 "$(slot 'Battery current' '     2.00 ')$(slot 'Battery current' '')$(slot 'Battery current' '')"
expect_row 25 "orb5mon  | 0 baud | com1 | Quill- 5 | PCE  | ARCHIVE ON  | RAW PLAYBACK"

# The capture has ended with its last frame; the monitor keeps serving the keys.
tm send-keys -t orb q
ended_normally
printf '\rkiss on\rrestart\r\300\300\377\300' > "$WORK/expect-comout"
cmp "$WORK/comout" "$WORK/expect-comout" || fail "comout: $(od -An -tx1 "$WORK/comout")"
[ ! -s "$WORK/received" ] || fail "bytes went to the real port: $(od -An -tx1 "$WORK/received")"
{
    "$kissframe" -a $T1 0x2000 1000 2050
    "$kissframe" -a $((T1 + 10)) 0x2000 1100
} > "$WORK/expect-archive"
cmp "$WORK/data/126122021.5tp" "$WORK/expect-archive" || fail "archive contents"
echo "PASS"
