#!/usr/bin/env bash
# The messages of the keys d (snapshot dump) and w (channel report) when the file
# cannot be had: one that cannot be opened (a folder of that name) and one that cannot be
# written (a link to /dev/full). Each is followed by the file and the system's reason on
# the next line. With standard error on the screen's own terminal they are written into
# the screen at the text position, and the next redraw clears them; with standard error
# in a file they go to the file and the page stays as it was. Either way the message
# line at the end of row 25 says what was not written and why; once the files can be
# written, it says what was written where. A message too long for the room after the
# status line is shown on a cleared row. On a terminal smaller than the screen, the hint
# written over by another program comes back.
. "$(dirname "$0")/kiss_lib.sh"

DUMP_FULL="filesave: Error text file.  Disk probably full."
DUMP_OPEN="filesave: Couldn't open dump file. Disk probably full."
REPORT_FULL="write_report: Error writing report file cfgspool."
REPORT_OPEN="write_report: Couldn't open report file cfgspool."
LIMITS="Reading limits from $ORB_SRC/examples/orb5mon.lim"

start_peer pty

# run NAME STDERR: orb5mon (archiving off) in session orb with its working folder and
# SATDATA in $WORK/NAME, standard error to STDERR; rows before any key in $WORK/NAME.s0,
# taken once the first showing is whole: page 0 of the example configuration before any
# packet (tests/fixtures/monitor_page0.txt).
run() {
    cat > "$WORK/$1.sh" <<EOF
cd '$WORK/$1'
env COM1='$(cat "$WORK/slave")' SATDATA='$WORK/$1/' SATCFG='$ORB_SRC/examples' '$monitor' > '$WORK/stdout' 2>$2
echo \$? > '$WORK/status'
sleep 60
EOF
    rm -f "$WORK/status"
    tm -f /dev/null new-session -d -s orb -x 80 -y 25 "bash '$WORK/$1.sh'"
    wait_for 10 screen_is "$ORB_SRC/tests/fixtures/monitor_page0.txt" ||
        fail "$1: page 0 not shown: $(tm capture-pane -p -t orb | diff - "$ORB_SRC/tests/fixtures/monitor_page0.txt")"
    tm capture-pane -p -t orb > "$WORK/$1.s0"
}
# screen_is FILE: the pane shows exactly the rows of FILE.
screen_is() { tm capture-pane -p -t orb | cmp -s - "$1"; }
# page_is FILE: rows 1-24 of the pane are those of FILE.
page_is() { cmp -s <(tm capture-pane -p -t orb | head -24) <(head -24 "$1"); }
# row25_is TEXT: row 25 is TEXT (its trailing blanks aside).
row25_is() { [ "$(tm capture-pane -p -t orb | sed -n 25p)" = "$1" ]; }
# row25_ends TEXT: row 25 ends with TEXT.
row25_ends() { [[ "$(tm capture-pane -p -t orb | sed -n 25p)" == *"$1" ]]; }
# overlay FILE ROW TEXT: FILE with TEXT written over the start of row ROW.
overlay() {
    awk -v r="$2" -v t="$3" 'NR == r { $0 = t substr($0, length(t) + 1) } { print }' "$1"
}

# Standard error is the terminal: the dump cannot be written, the report not opened.
mkdir -p "$WORK/tty/cfgspool"
ln -s /dev/full "$WORK/tty/spool.tlm"
run tty /dev/tty
tm send-keys -t orb d
overlay "$WORK/tty.s0" 1 "$DUMP_FULL" | overlay - 2 "$WORK/tty/spool.tlm: No space left on device" > "$WORK/tty.s1"
wait_for 20 page_is "$WORK/tty.s1" || fail "tty: after d: $(tm capture-pane -p -t orb | head -3)"
wait_for 20 row25_ends "Snapshot not written: $WORK/tty/spool.tlm: No space left on device" ||
    fail "tty: after d, row 25: $(tm capture-pane -p -t orb | sed -n 25p)"
tm send-keys -t orb w
# The message line's drawing puts the text position back at the page's top left: the
# next message is written there.
overlay "$WORK/tty.s1" 1 "$REPORT_OPEN" | overlay - 2 "cfgspool: Is a directory" > "$WORK/tty.s2"
wait_for 20 page_is "$WORK/tty.s2" || fail "tty: after w: $(tm capture-pane -p -t orb | head -5)"
# Too long for the room after the status line: the row is cleared first, the message
# ends at column 80 and nothing of the status line stands before it.
wait_for 20 row25_is "$(printf '%80s' "Channel report not written: cfgspool: Is a directory")" ||
    fail "tty: after w, row 25: $(tm capture-pane -p -t orb | sed -n 25p)"
tm send-keys -t orb 1
wait_for 20 screen_has "Page =   1" || fail "tty: page 1 not shown"
tm send-keys -t orb 0
wait_for 20 page_is "$WORK/tty.s0" || fail "tty: the messages survived the redraw"
# Once the files can be had, the message line says what was written where; after its
# ten seconds row 25 is the status line again.
rm "$WORK/tty/spool.tlm"
tm send-keys -t orb d
wait_for 20 row25_ends "Snapshot appended to $WORK/tty/spool.tlm" ||
    fail "tty: after a good d, row 25: $(tm capture-pane -p -t orb | sed -n 25p)"
wait_for 30 screen_is "$WORK/tty.s0" || fail "tty: the message line stayed: $(tm capture-pane -p -t orb | sed -n 25p)"
# A terminal smaller than the screen has the hint on its last line. Another program's
# output written to the terminal lands there (the cursor is left on that line); the
# hint is back, whole, at a later showing.
HINT="Terminal 60x20 is too small: the screen needs 80x25"
row20() { tm capture-pane -p -t orb | sed -n 20p; }
tm set-option -t orb window-size manual >/dev/null 2>&1
tm resize-window -t orb -x 60 -y 20
hint_shown() { [ "$(row20)" = "$HINT" ]; }
wait_for 20 hint_shown || fail "tty: small terminal's last line: '$(row20)'"
printf 'orb5mon: written over the hint' > "$(tm display-message -p -t orb '#{pane_tty}')"
wait_for 20 eval '! hint_shown' || fail "tty: the outside text did not show"
# Pages shown one after the other, until the last line is the hint again.
hint_back() { tm send-keys -t orb 1 0; hint_shown; }
wait_for 20 hint_back || fail "tty: the hint did not come back: '$(row20)'"
tm resize-window -t orb -x 80 -y 25
tm send-keys -t orb q
ended_normally
tm kill-server

# Standard error is a file: the dump cannot be opened, the report not written.
mkdir -p "$WORK/file/spool.tlm"
ln -s /dev/full "$WORK/file/cfgspool"
run file "'$WORK/file.err'"
tm send-keys -t orb d w
printf '%s\n' "$LIMITS" "$DUMP_OPEN" "$WORK/file/spool.tlm: Is a directory" \
    "$REPORT_FULL" "cfgspool: No space left on device" > "$WORK/file.want"
wait_for 20 cmp -s "$WORK/file.err" "$WORK/file.want" ||
    fail "file: standard error: $(cat "$WORK/file.err")"
page_is "$WORK/file.s0" || fail "file: the page changed: $(tm capture-pane -p -t orb | head -3)"
wait_for 20 row25_ends "Channel report not written: cfgspool: No space left on device" ||
    fail "file: row 25: $(tm capture-pane -p -t orb | sed -n 25p)"
tm send-keys -t orb q
ended_normally
echo PASS
