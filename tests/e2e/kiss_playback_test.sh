#!/usr/bin/env bash
# Archive playback with /t: the first record at once, the space bar steps, 5 shows the
# status page of the same record, the end of the file ends the program with the usage
# text and status 0. No port is touched.
. "$(dirname "$0")/kiss_lib.sh"

T1=1797800700  # 2026-12-20 21:05:00 UTC
heading() { printf '  Page = %3d| Num. to change page | H for Help | S for status | %s' "$1" "$2"; }
bit() { printf '%-29.29s %-9.9s ' "$1" "$2"; }

{
    "$kissframe" -a $T1 0x2000 1000
    "$kissframe" -a $((T1 + 60)) 0x2000 1100 0x2040 0x0800
    "$kissframe" -a $((T1 + 120)) 0x2040 0x0400
} > "$WORK/pass.5tp"

start_monitor "COM1=/nonexistent/port" -- /a /t pass.5tp
wait_for 10 screen_has "Dec 20 21:05:00" || fail "the first record is not shown at once"
expect_row 1 "$(heading 0 'Dec 20 21:05:00')"
expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '')$(slot 'Battery voltage' '')"
expect_row 25 "orb5mon  | 19200 baud | com1 | Quill- 5 | PCE  | TLM PLAYBACK  | "

tm send-keys -t orb Space
wait_for 10 screen_has "Dec 20 21:06:00" || fail "space did not step to record 2"
expect_row 2 "$(slot 'Battery voltage' '     4.88 ')$(slot 'Battery voltage' '     5.37 ')$(slot 'Battery voltage' '')"

tm send-keys -t orb 5
wait_for 10 screen_has "Page =   5" || fail "5 did not show the status page"
expect_row 1 "$(heading 5 'Dec 20 21:06:00')"
expect_row 2 "$(bit 'Receiver power' 'ON')$(bit 'Receiver squelch' 'CLOSED')"

tm send-keys -t orb Space
wait_for 10 screen_has "Dec 20 21:07:00" || fail "space did not step to record 3"
expect_row 2 "$(bit 'Receiver power' 'OFF')$(bit 'Receiver squelch' 'OPEN')"

tm send-keys -t orb Space
ended_normally
[ ! -e "$WORK/comout" ] || fail "playback wrote to the port"
archived=$(find "$WORK" -maxdepth 1 -name "*tp" -printf '%f\n')
[ "$archived" = pass.5tp ] || fail "playback archived: $archived"
echo "PASS"
