#!/usr/bin/env bash
# A full disk mid-pass and a flood. The archive folder is a small tmpfs of its own that
# fills up while frames arrive and is emptied again: reception and the screen go on,
# ARCHIVE ERR shows after the status line while records fail, the file holds only whole
# records, and archiving resumes by itself. Then a flood of random bytes, far more than
# the driver's ring holds, and a good frame after it that is shown.
. "$(dirname "$0")/unattended_lib.sh"

DATA="$WORK/tmpfs"
mkdir "$DATA"
mount -t tmpfs -o size=16k,nr_inodes=16 tmpfs "$DATA" 2>/dev/null ||
    skip "no tmpfs can be mounted here (it takes root)"
trap 'umount "$DATA" 2>/dev/null; e2e_cleanup' EXIT
# shellcheck disable=SC2034  # read by the strings that wait_for evaluates
STATUS="orb5mon  | 19200 baud | com1 | Quill- 5 | PCE  | ARCHIVE ON  |"

start_peer pty
run_unattended disk "$DATA"
send_frames one 1 1
wait_for 10 pane_has disk "$(heading_time 1)" || fail "frame 1 not shown"
ARCHIVE="$DATA/126122021.5tp"
expect_records "$ARCHIVE" 1 1

# The rest of the file system taken: the archive's last page has room for some more of
# the 10-byte records, then one is cut short by the full disk and must be cut back.
dd if=/dev/zero of="$DATA/filler" bs=4k 2>/dev/null || true  # ends at the full disk
send_frames many 2 600
wait_for 10 pane_has disk "$(heading_time 600)" || fail "frame 600 not shown on a full disk"
# The failure is told with its file and reason on the message line for 10 s, then
# ARCHIVE ERR stands alone after the status line.
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[[ "$(pane_row disk 25)" == *": No space left on device ARCHIVE ERR" ]]' ||
    fail "no reason with ARCHIVE ERR: '$(pane_row disk 25)'"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 30 eval '[ "$(pane_row disk 25)" = "$STATUS ARCHIVE ERR" ]' ||
    fail "no ARCHIVE ERR: '$(pane_row disk 25)'"
size=$(stat -c %s "$ARCHIVE")
rec=$(record 1 | wc -c)
kept=$((size / rec))
{ [ $((kept * rec)) = "$size" ] && [ "$kept" -gt 1 ] && [ "$kept" -lt 600 ]; } ||
    fail "archive of $size bytes on a full disk: not whole records of $rec"
expect_records "$ARCHIVE" 1 "$kept"

# Room again: the next frame is archived, the indicator goes.
rm "$DATA/filler"
send_frames after 601 601
wait_for 10 pane_has disk "$(heading_time 601)" || fail "frame 601 not shown"
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ "$(pane_row disk 25)" = "$STATUS" ]' || fail "ARCHIVE ERR stayed: '$(pane_row disk 25)'"
{ for ((k = 1; k <= kept; k++)); do record "$k"; done; record 601; } > "$WORK/expect.resumed"
cmp -s "$ARCHIVE" "$WORK/expect.resumed" || fail "archiving did not resume with whole records"

# A flood: 1 MiB of random bytes in one piece, then a good frame behind two FENDs (one
# more in case the flood ends in an escape).
head -c 1048576 /dev/urandom > "$WORK/flood"
{ cat "$WORK/flood"; printf '\300'; frame 400; } > "$WORK/flood-then-frame"
send flood "$WORK/flood-then-frame"
wait_for 20 pane_has disk "$(heading_time 400)" || fail "the frame after the flood not shown"
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$(cat "$WORK/disk.pid")/status")
[ "$rss" -lt 200000 ] || fail "resident memory after the flood: $rss kB"
tm send-keys -t disk q
wait_for 10 test -s "$WORK/disk.rc" || fail "orb5mon did not end"
[ "$(cat "$WORK/disk.rc")" = 0 ] || fail "exit status $(cat "$WORK/disk.rc")"
cmp -s "$WORK/disk.before" "$WORK/disk.after" || fail "terminal settings changed"
echo "PASS"
