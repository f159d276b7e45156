#!/bin/bash
# rawgrab end to end in tmux: the serial line is a held pseudo-terminal whose bytes come
# through a FIFO (a tmux pane's own terminal is some session's, which a port never
# takes), rawgrab runs in a pane on its own terminal. Checks the whole screen, the
# capture file byte for byte and the status.
set -u
. "$(dirname "$0")/rawgrab_lib.sh"

# wait_line PANE PATTERN: a line of the pane matches within 10 s, else a failure.
wait_line() {
    wait_for 20 pane_matches "$1" "$2" || { echo "--- pane $1:"; screen "$1"; fail "no \"$2\" on pane $1"; }
}

tm new-session -d -x 200 -y 40 -n idle 'sleep 100000' || fail "tmux"
device dev
DEV=$(cat "$WORK/dev.path")
# line HEX...: the bytes of these codes, in one piece, onto the line.
# shellcheck disable=SC2059  # the format is the bytes themselves
line() { printf "$(printf '\\x%s' "$@")" > "$WORK/dev.feed"; }

# Runs rawgrab in a new pane named $1 with the rest as its arguments, in $WORK; the
# pane then shows its status and whether the terminal modes came back unchanged.
start() {
    local name=$1; shift
    tm new-window -d -n "$name" -c "$WORK" "$(reported "ORB_LOCK_DIR='$WORK' COM1='$DEV' '$RAWGRAB' $*")"
    wait_line "$name" "Type any key to stop the capture"
}

# 1. A new file: every kind of byte, echoed as itself or as a full stop.
HIGH=$(for i in $(seq 128 255); do printf '%02x ' "$i"; done)
start new 9600 1 new.raw
# shellcheck disable=SC2086  # one key code a word
line 0d 0a 00 7f $HIGH 20 41 7e 1b 5c
wait_line new "A~"
tm send-keys -t new q
wait_line new "status="
DOTS=$(printf '%*s' 128 '' | tr ' ' '.')
expected="Capturing to <new.raw>.
Type any key to stop the capture
....$DOTS A~.\\
Capture file <new.raw> contains 137 bytes.

ZX9QRT binary capture program.
terminal=same
status=0"
[ "$(screen new)" = "$expected" ] || { screen new; fail "new file: screen"; }
printf '\r\n\0\177' > "$WORK/expected.raw"
for i in $(seq 128 255); do printf '%b' "\\$(printf '%03o' "$i")"; done >> "$WORK/expected.raw"
# shellcheck disable=SC1003  # ESC and a backslash, not an escaped quote
printf ' A~\033\\' >> "$WORK/expected.raw"
cmp "$WORK/new.raw" "$WORK/expected.raw" || fail "new file: content"
[ -z "$(lock_files)" ] || fail "lock file left behind"

# 2. An existing file: the new bytes follow the old ones, the count includes them.
printf 'old\0\n' > "$WORK/old.raw"
start old 19200 1 old.raw
line 78 79 7a
wait_line old "^xyz$"
tm send-keys -t old ' '
wait_line old "status="
expected="Appending to <old.raw>.
Type any key to stop the capture
xyz
Capture file <old.raw> contains 8 bytes.

ZX9QRT binary capture program.
terminal=same
status=0"
[ "$(screen old)" = "$expected" ] || { screen old; fail "existing file: screen"; }
[ "$(od -An -c "$WORK/old.raw" | tr -s ' ')" = " o l d \\0 \\n x y z" ] || fail "existing file: content"

# 3. A key before any byte: the new file exists, empty, and the count is 0.
start early 9600 1 early.raw
tm send-keys -t early x
wait_line early "status="
expected="Capturing to <early.raw>.
Type any key to stop the capture

Capture file <early.raw> contains 0 bytes.

ZX9QRT binary capture program.
terminal=same
status=0"
[ "$(screen early)" = "$expected" ] || { screen early; fail "early key: screen"; }
{ [ -f "$WORK/early.raw" ] && [ ! -s "$WORK/early.raw" ]; } || fail "early key: file"

# 4. Ctrl-C: the port is closed, the terminal as it was, status 3, the bytes taken
# before it are in the file.
start intr 9600 1 intr.raw
line 31 32 33
wait_line intr "^123$"
tm send-keys -t intr C-c
wait_line intr "status="
expected="Capturing to <intr.raw>.
Type any key to stop the capture
123terminal=same
status=3"
[ "$(screen intr)" = "$expected" ] || { screen intr; fail "Ctrl-C: screen"; }
[ "$(cat "$WORK/intr.raw")" = "123" ] || fail "Ctrl-C: content"
[ -z "$(lock_files)" ] || fail "Ctrl-C: lock file left behind"

# 5. Two arguments: the usage line, status 255, nothing opened.
tm new-window -d -n usage -c "$WORK" "COM1='$DEV' '$RAWGRAB' 9600 1; echo status=\$?; sleep 100000"
wait_line usage "status="
expected="Useage: rawgrab <speed> <port> <file>
status=255"
[ "$(screen usage)" = "$expected" ] || { screen usage; fail "usage: screen"; }

# 6. The speeds of today's TNCs: the line runs at the speed given, not at a wrapped
# 16-bit number's fallback.
for baud in 38400 115200; do
    start "speed$baud" "$baud" 1 "speed$baud.raw"
    # shellcheck disable=SC2016  # the string is evaluated anew at each try
    wait_for 20 eval '[ "$(stty -F "$DEV" speed)" = "$baud" ]' ||
        fail "speed $baud: the line runs at $(stty -F "$DEV" speed)"
    tm send-keys -t "speed$baud" q
    wait_line "speed$baud" "status=0"
done

echo "rawgrab capture: all passed"
