#!/bin/bash
# rawgrab's ends other than a key: SIGHUP ends the capture as a key does (file whole,
# size line, status 0, terminal as it was); a capture file that cannot be written (a
# full device, a file-size limit) is told with the file and the reason, the count is
# what reached the file and the status is 32.
set -u
. "$(dirname "$0")/rawgrab_lib.sh"

device dev
DEV=$(cat "$WORK/dev.path")
tm new-session -d -x 100 -y 20 -n idle 'sleep 100000' || fail "tmux"

# start NAME LIMIT FILE: rawgrab on the device in a pane named NAME, under ulimit -f
# LIMIT (SIGXFSZ left at its default), its process id in NAME.pid.
start() {
    tm new-window -d -n "$1" -c "$WORK" \
        "$(reported "ulimit -f $2; ORB_LOCK_DIR='$WORK' COM1='$DEV' sh -c 'echo \$\$ > $1.pid; exec \"\$0\" 9600 1 \"\$1\"' '$RAWGRAB' '$3'")"
    # The port is open and set up before this line is printed.
    wait_for 10 pane_matches "$1" "Type any key to stop the capture" || fail "$1: rawgrab did not start"
}

# 1. SIGHUP, as when the session of the terminal closes.
start hup unlimited hup.raw
printf 'hung' > "$WORK/dev.feed"
wait_for 10 file_is "$WORK/hup.raw" "hung" || fail "SIGHUP: bytes"
kill -HUP "$(cat "$WORK/hup.pid")"
wait_for 10 pane_matches hup "status=" || fail "SIGHUP did not end the capture"
expected="Capturing to <hup.raw>.
Type any key to stop the capture
hung
Capture file <hup.raw> contains 4 bytes.

ZX9QRT binary capture program.
terminal=same
status=0"
[ "$(screen hup)" = "$expected" ] || { screen hup; fail "SIGHUP: screen"; }
# shellcheck disable=SC2016  # the string is evaluated anew at each try
wait_for 20 eval '[ -z "$(lock_files)" ]' || fail "SIGHUP: lock file left behind"

# 2. A full device: nothing reaches it, and the capture ends at once.
start full unlimited /dev/full
printf 'abc' > "$WORK/dev.feed"
wait_for 10 pane_matches full "status=" || fail "full device: the capture did not end"
expected="Appending to </dev/full>.
Type any key to stop the capture
abc
rawgrab: cannot write </dev/full>: No space left on device

Capture file </dev/full> contains 0 bytes.

ZX9QRT binary capture program.
terminal=same
status=32"
[ "$(screen full)" = "$expected" ] || { screen full; fail "full device: screen"; }

# 3. A file-size limit of one block: the first 1024 bytes are kept, then the write
# error (SIGXFSZ is ignored by rawgrab itself).
start limit 1 limit.raw
head -c 3000 /dev/zero | tr '\0' 'x' > "$WORK/dev.feed"
wait_for 10 pane_matches limit "status=" || fail "size limit: the capture did not end"
screen limit | grep -qx "rawgrab: cannot write <limit.raw>: File too large" ||
    { screen limit; fail "size limit: message"; }
screen limit | grep -qx "Capture file <limit.raw> contains 1024 bytes." ||
    { screen limit; fail "size limit: count"; }
[ "$(screen limit | tail -2)" = "terminal=same
status=32" ] || { screen limit; fail "size limit: status"; }
[ "$(head -c 1024 /dev/zero | tr '\0' 'x')" = "$(cat "$WORK/limit.raw")" ] || fail "size limit: content"
echo "rawgrab faults: all passed"
