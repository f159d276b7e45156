#!/bin/bash
# Mode s raw playback: orb5mon /ms /r <file> in tmux runs the VLSI receiver on the
# bytes of a capture file: noise, a first frame of channel 0 (dropped), a frame with bit
# 7 of bytes 6 and 7 set (good), the sync FF FF FF, a repeat and a bad frame; page 0
# shows the values of the good new frames alone. Nothing of the file is flushed.
source "$(dirname "$0")/monitor_lib.sh"

{
    echo "10 20 ff 00"                       # FF 00 sends the receiver back to hunting
    echo "ff ff 00 00 00 00 10 f4 6d 0e"     # channel 0, 500: first frame, a repeat of 0
    echo "ff ff 00 00 00 00 03 64 db ad"     # channel 3, 100, bit 7 of bytes 6 and 7 set
    echo "ff ff 00 00 00 00 20 58 5b 7f"     # channel 0, 600
    echo "ff ff ff 00 00 00 15 2c 30 27"     # channel 5, 300: the third FF is frame byte 0
    echo "ff ff 00 00 00 00 04 c8 58 67"     # channel 4, 200
    echo "ff ff 00 00 00 00 34 e7 2c 60"     # channel 4, 999: a repeat, dropped
    echo "ff ff 00 00 00 00 07 4d 43 70"     # channel 7, 77: fails its check
} | python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' > "$WORK/capture.raw"

# The frame tool writes the same bytes as the table above.
[ "$("$ORB_BIN/tools/vlsiframe" 4:200 4:999 | od -An -tx1 | tr -s ' \n' ' ')" = \
    " ff ff 00 00 00 00 04 c8 58 67 ff ff 00 00 00 00 34 e7 2c 60 " ] || fail "vlsiframe 4:200 4:999"
[ "$("$ORB_BIN/tools/vlsiframe" -x 7:77 | od -An -tx1 | tr -s ' \n' ' ')" = \
    " ff ff 00 00 00 00 07 4d 43 70 " ] || fail "vlsiframe -x 7:77"

run_monitor raw /dev/null "$CFG_DIR" /ms /r capture.raw   # named from $WORK, where it runs

blank10="          "
WANT[2]="Battery voltage      2.93 Battery voltage ${blank10}Battery voltage"
WANT[4]="Bus voltage     ${blank10}Bus voltage     ${blank10}Panel +X current    50.00"
WANT[5]="Panel -X current   100.00 Panel +Y current   150.00 Panel -Y current"
WANT[6]="Panel +Z current${blank10}Panel -Z current"
expect_rows raw 2 4 5 6
STATUS="orb5mon  | 0 baud | com1 | Quill- 5 | VLSI | ARCHIVE OFF | RAW PLAYBACK"
[ "$(row raw 25 | sed 's/ *$//')" = "$STATUS" ] || fail "status line: '$(row raw 25)'"

keys raw q
check_end raw 0
finish
